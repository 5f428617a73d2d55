// Both sides of an NTLMv2 login.
const { Ntlm } = require('quorvan');

const client = Object.assign(new Ntlm(), { NtlmVersion: 2, Domain: 'OFFICE', UserName: 'ann', Password: 'secret' });
const server = Object.assign(new Ntlm(), { NtlmVersion: 2, TargetName: 'OFFICE' });

const challenge = server.GenType2(client.GenType1());
const answer = client.GenType3(challenge);

// The server learns who is asking, and works out what that user's password would have answered.
if (!server.LoadType3(answer)) throw new Error(server.LastErrorText);
server.Password = new Map([['ann', 'secret']]).get(server.UserName);
console.log(server.UserName, server.CompareType3(answer, server.GenType3(challenge)) ? 'is in' : 'is refused');
