// A web app's server sending one alert with the npm package web-push.
//
//   node send.js SUBSCRIPTION PAYLOAD [--for-another-device]
//
// SUBSCRIPTION is the JSON text the program gave the page; PAYLOAD the message's text.
// --for-another-device keeps the endpoint but encrypts for fresh keys of another
// device, as a server that mixed up its subscriptions would.
// The package encrypts PAYLOAD for the subscription (aes128gcm) and signs a VAPID
// header with keys made for this message; the request it prepares is then sent over
// plain HTTP, the only protocol the stand-in push service on loopback speaks (the
// package itself sends over HTTPS only). Prints {"status": N}; exits 0 on 201 Created.
'use strict';

const crypto = require('crypto');
const http = require('http');
const webpush = require('web-push');

const [subscriptionText, payload, mixUp] = process.argv.slice(2);
const subscription = JSON.parse(subscriptionText);
if (mixUp === '--for-another-device') {
  const other = crypto.createECDH('prime256v1');
  other.generateKeys();
  subscription.keys = { p256dh: other.getPublicKey('base64url'), auth: crypto.randomBytes(16).toString('base64url') };
}
const vapid = webpush.generateVAPIDKeys();
const request = webpush.generateRequestDetails(subscription, payload, {
  TTL: 60,
  contentEncoding: 'aes128gcm',
  vapidDetails: { subject: 'mailto:alerts@velmor.test', publicKey: vapid.publicKey, privateKey: vapid.privateKey },
});
const endpoint = new URL(request.endpoint);
const sent = http.request({
  hostname: endpoint.hostname,
  port: endpoint.port,
  path: endpoint.pathname,
  method: request.method,
  headers: request.headers,
  timeout: 10000,
}, (response) => {
  console.log(JSON.stringify({ status: response.statusCode }));
  process.exit(response.statusCode === 201 ? 0 : 1);
});
sent.on('error', (error) => {
  console.error(error.message);
  process.exit(2);
});
sent.end(request.body);
