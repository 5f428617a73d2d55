// Reads Shift-JIS bytes, and writes text for a system that only knows ASCII.
const { Charset } = require('quorvan');

const charset = new Charset();
const received = Buffer.from('93fa967b8cea', 'hex');
if (!charset.VerifyData('shift_jis', received)) throw new Error(charset.LastErrorText);

charset.FromCharset = 'shift_jis';
console.log(charset.ConvertToUnicode(received)); // 日本語

charset.ToCharset = 'us-ascii';
charset.ErrorAction = 1;
charset.SetErrorString('?', 'us-ascii');
console.log(charset.ConvertFromUnicode('Zoë').toString()); // Zo?
console.log(charset.LastMethodSuccess); // false: a character was replaced
