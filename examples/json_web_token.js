'use strict';

// Issues a token that is good for an hour, and checks it as a server would.

const { Jwt } = require('quorvan');

const secret = require('node:crypto').randomBytes(32).toString('hex');
const jwt = new Jwt();

const token = jwt.CreateJwt('HS256', JSON.stringify({ sub: 'ada', exp: jwt.GenNumericDate(3600) }), secret);
if (!token) throw new Error(jwt.LastErrorText);

// The signature and the times are separate checks.
if (!jwt.VerifyJwt(token, secret) || !jwt.IsTimeValid(token, 60)) throw new Error(jwt.LastErrorText);
console.log(jwt.GetPayload(token));
