// Composes a form with a file, and shows what would be sent.
const { HttpRequest } = require('quorvan');

const request = new HttpRequest();
request.HttpVerb = 'POST';
request.Path = '/reports';
request.ContentType = 'multipart/form-data';
request.AddParam('title', 'March');
request.AddStringForUpload('file', 'march.csv', 'day,sales\n1,20\n', 'utf-8');

// To send it: new Http().SynchronousRequest('example.com', 443, true, request)
console.log(request.GenerateRequestText());
