'use strict';

// Makes the Authorization header of a request that is signed with OAuth 1.0a.

const { OAuth1 } = require('quorvan');

const oauth = new OAuth1();
oauth.ConsumerKey = 'my-application';
oauth.ConsumerSecret = 'application secret';
oauth.Token = 'my-user';
oauth.TokenSecret = 'user secret';

// GET https://api.example.com/photos?size=large
oauth.OauthMethod = 'GET';
oauth.OauthUrl = 'https://api.example.com/photos';
oauth.AddParam('size', 'large');

oauth.GenTimestamp();
if (!oauth.GenNonce(16) || !oauth.Generate()) throw new Error(oauth.LastErrorText);
console.log(`Authorization: OAuth ${oauth.AuthorizationHeader}`);
