'use strict';
// Serves the files of a folder (the example page) on every address of its
// network namespace: over https with the given key and certificate on one
// port, over plain http on another. Prints "ready" once both listen.
// Usage: node page_server.js FOLDER KEY CERT HTTPS_PORT HTTP_PORT
const fs = require('fs');
const http = require('http');
const https = require('https');
const path = require('path');

const [folder, key, cert, httpsPort, httpPort] = process.argv.slice(2);
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.md': 'text/plain' };

function serve(request, response) {
  const name = new URL(request.url, 'http://page').pathname.replace(/^\/$/, '/index.html');
  const file = path.join(folder, path.normalize(name));
  if (!file.startsWith(folder + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    response.writeHead(404, { 'Content-Type': 'text/plain' });
    response.end('not found');
    return;
  }
  response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
  response.end(fs.readFileSync(file));
}

let listening = 0;
const ready = () => { if (++listening === 2) console.log('ready'); };
https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, serve).listen(Number(httpsPort), ready);
http.createServer(serve).listen(Number(httpPort), ready);
