// The least an AirPlay sender of a local file does: serve the file and ask the receiver
// to play its URL. Usage: node airplay.js HOST URL FILE
const post = require('./post');

const [host, url, file] = process.argv.slice(2);
post(host, 7000, '/play', { 'Content-Type': 'text/parameters' },
  `Content-Location: ${url}\nStart-Position: 0.0\n`, file);
