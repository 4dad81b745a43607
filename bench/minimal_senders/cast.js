// The least a Cast sender of a local file does to start it: serve the file, connect,
// launch the default media receiver, load the URL. Usage: node cast.js HOST URL FILE
const { Client, DefaultMediaReceiver } = require('castv2-client');
const serve = require('./serve');

const [host, url, file] = process.argv.slice(2);
const client = new Client();
client.on('error', (error) => {
  console.error(error.message);
  process.exit(1);
});
serve(file, 8089, () => client.connect({ host, port: 8009 }, () => {
  client.launch(DefaultMediaReceiver, (error, player) => {
    if (error) {
      console.error(error.message);
      process.exit(1);
    }
    player.load({ contentId: url, contentType: 'video/mp4', streamType: 'BUFFERED' },
      { autoplay: true }, () => client.close());
  });
}));
