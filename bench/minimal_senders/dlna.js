// The least a DLNA sender of a local file does: serve the file and hand the renderer its
// URL with SetAVTransportURI. Usage: node dlna.js HOST URL FILE
const post = require('./post');

const [host, url, file] = process.argv.slice(2);
const body = '<?xml version="1.0" encoding="utf-8"?>\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:SetAVTransportURI xmlns:u="urn:schemas-upnp-org:service:AVTransport:1"><InstanceID>0</InstanceID><CurrentURI>' +
  url + '</CurrentURI><CurrentURIMetaData></CurrentURIMetaData></u:SetAVTransportURI></s:Body></s:Envelope>';
post(host, 49152, '/AVTransport/control', {
  'Content-Type': 'text/xml; charset="utf-8"',
  SOAPACTION: '"urn:schemas-upnp-org:service:AVTransport:1#SetAVTransportURI"',
}, body, file);
