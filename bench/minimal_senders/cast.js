// The least a Cast sender does to start a video: connect, launch the default media
// receiver, load the URL. Usage: node cast.js HOST URL
const { Client, DefaultMediaReceiver } = require('castv2-client');

const [host, url] = process.argv.slice(2);
const client = new Client();
client.on('error', (error) => {
  console.error(error.message);
  process.exit(1);
});
client.connect({ host, port: 8009 }, () => {
  client.launch(DefaultMediaReceiver, (error, player) => {
    if (error) {
      console.error(error.message);
      process.exit(1);
    }
    player.load({ contentId: url, contentType: 'video/mp4', streamType: 'BUFFERED' },
      { autoplay: true }, () => client.close());
  });
});
