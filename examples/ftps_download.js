'use strict';

// Downloads a file by FTP over explicit TLS (AUTH TLS), with the server's certificate verified.
// The password comes from the environment, so that it shows in no command line: FTP_PASSWORD.

const { statSync } = require('node:fs');
const { Ftp2, TrustedRoots } = require('quorvan');

function download(host, port, caFile, user, remotePath, localPath) {
  // The server's certificate must lead to a root of this file, or of the system's bundle.
  const roots = new TrustedRoots();
  if (!roots.LoadCaCertsPem(caFile) || !roots.Activate()) throw new Error(roots.LastErrorText);

  const ftp = new Ftp2();
  ftp.Hostname = host;
  ftp.Port = Number(port);
  ftp.AuthTls = true;
  // The file's bytes never go in the clear: a server that refuses to protect them fails the download.
  ftp.DataProtection = 'private';
  // Servers that demand TLS session reuse on data connections, as vsftpd (require_ssl_reuse) and proftpd do
  // by default, refuse every data connection under TLS 1.3: this client resumes sessions of TLS 1.2 only.
  ftp.SslProtocol = 'TLS 1.2';
  ftp.Username = user;
  ftp.Password = process.env.FTP_PASSWORD ?? '';
  if (!ftp.Connect()) throw new Error(ftp.LastErrorText);

  // The local file is replaced only once the whole file has come.
  if (!ftp.GetFile(remotePath, localPath)) throw new Error(ftp.LastErrorText);
  console.log(`Downloaded ${remotePath}: ${statSync(localPath).size} bytes over ${ftp.TlsVersion}`);
  ftp.Disconnect();
}

const args = process.argv.slice(2);
if (args.length === download.length) download(...args);
else console.log('Usage: FTP_PASSWORD=... node ftps_download.js HOST PORT CA_FILE USER REMOTE_FILE LOCAL_FILE');
