// What every sender of a local file must do besides its request: serve the file, from
// the start, at the URL it hands the receiver. Usage: serve(FILE, PORT, READY)
const fs = require('fs');
const http = require('http');

module.exports = (file, port, ready) => {
  const server = http.createServer((request, response) => {
    const { size } = fs.statSync(file);
    response.writeHead(200, { 'Content-Type': 'video/mp4', 'Content-Length': size });
    if (request.method === 'HEAD') {
      response.end();
      return;
    }
    fs.createReadStream(file).pipe(response);
  });
  server.listen(port, ready);
};
