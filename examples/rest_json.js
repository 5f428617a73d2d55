'use strict';

// Calls a JSON API over HTTPS with a bearer token: creates an item, then reads it back.
// The token comes from the environment, so that it shows in no command line: API_TOKEN.

const { JsonObject, Rest, StringBuilder, TrustedRoots } = require('quorvan');

function check(object, succeeded) {
  if (!succeeded) throw new Error(object.LastErrorText);
}

// Sends a request, with a JSON body or none, and returns the JSON of the answer.
function call(rest, verb, path, body = null) {
  const text = body ? rest.FullRequestString(verb, path, body.Emit()) : rest.FullRequestNoBody(verb, path);
  check(rest, text !== null);
  // No status fails a request: a 401 or a 404 is an answer like any other.
  if (rest.ResponseStatusCode >= 300) throw new Error(`${verb} ${path}: ${rest.ResponseStatusCode} ${text}`);
  // LoadSb reads the text as it stands, where Load would take a short one for the name of a file.
  const answer = new StringBuilder();
  const json = new JsonObject();
  check(json, answer.Append(text) && json.LoadSb(answer));
  return json;
}

function createAndRead(host, port, caFile) {
  // The server's certificate must lead to a root of this file, or of the system's bundle.
  const roots = new TrustedRoots();
  check(roots, roots.LoadCaCertsPem(caFile) && roots.Activate());

  const rest = new Rest();
  check(rest, rest.Connect(host, Number(port), true, true));

  // Header fields stay for every request until they are removed.
  rest.Authorization = `Bearer ${process.env.API_TOKEN ?? ''}`;
  rest.AddHeader('Accept', 'application/json');
  rest.AddHeader('Content-Type', 'application/json');

  const item = new JsonObject();
  item.UpdateString('name', 'Blue pen');
  item.UpdateInt('quantity', 12);
  item.UpdateString('tags[0]', 'office');
  const id = call(rest, 'POST', '/items', item).StringOf('id');
  if (!id) throw new Error('The answer names no id.');

  // The id goes into the path encoded, so that the server's text cannot name another path.
  rest.AddPathParam('{id}', encodeURIComponent(id));
  const json = call(rest, 'GET', '/items/{id}');
  const [name, quantity, tag] = [json.StringOf('name'), json.IntOf('quantity'), json.StringOf('tags[0]')];
  console.log(`Item ${id}: ${name}, ${quantity} of them, tagged ${tag}`);
  rest.Disconnect(1000);
}

const args = process.argv.slice(2);
if (args.length === createAndRead.length) createAndRead(...args);
else console.log('Usage: API_TOKEN=... node rest_json.js HOST PORT CA_FILE');
