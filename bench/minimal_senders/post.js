// Serves FILE on port 8089, then sends one POST to the receiver and keeps serving until
// it is ended. Usage: post(HOST, PORT, PATH, HEADERS, BODY, FILE)
const http = require('http');
const serve = require('./serve');

module.exports = (host, port, path, headers, body, file) => {
  serve(file, 8089, () => {
    const request = http.request({ host, port, path, method: 'POST', headers }, (response) =>
      response.resume());
    request.on('error', (error) => {
      console.error(error.message);
      process.exit(1);
    });
    request.end(body);
  });
};
