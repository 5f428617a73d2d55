'use strict';

// Uploads a folder with its subfolders by SFTP, logged in with an OpenSSH key, then downloads the remote tree
// into another folder. Only what changed moves: run it twice, and the second run transfers nothing.

const { SFtp, SshKey } = require('quorvan');

// The two synchronisations number their modes apart:
//   SyncTreeUpload    0 every file; 1 those missing on the server; 2 missing or newer here; 3 newer here, of
//                     those on the server; 4 missing or of another size; 5 missing, newer or of another size.
//   SyncTreeDownload  0 every file; 1 those missing here; 2 missing or newer on the server; 3 newer there, of
//                     those here; 5 missing or of another size; 6 missing, newer or of another size; 99 no
//                     download, but the deletion of the remote files that are missing here.
const uploadMissingOrNewer = 2;
const downloadMissingOrNewer = 2;

function syncTree(host, port, fingerprint, user, keyPath, localDir, remoteDir, copyDir) {
  // The key file as ssh-keygen writes it. An encrypted one needs key.Password first.
  const key = new SshKey();
  const keyText = key.LoadText(keyPath);
  if (keyText === null || !key.FromOpenSshPrivateKey(keyText)) throw new Error(key.LastErrorText);

  const sftp = new SFtp();
  if (!sftp.Connect(host, Number(port))) throw new Error(sftp.LastErrorText);
  // No list of known hosts is consulted: only the server with the known key may see the login. The fingerprint
  // reads "ssh-ed25519 256 1f:a0:...", with the digest that `ssh-keygen -l -E md5` prints for the host key.
  if (sftp.HostKeyFingerprint !== fingerprint) throw new Error(`Unknown host key: ${sftp.HostKeyFingerprint}`);
  if (!sftp.AuthenticatePk(user, key) || !sftp.InitializeSftp()) throw new Error(sftp.LastErrorText);

  // Each uploaded file gets the local modification time, so that the next run finds it up to date.
  // A download, by default, is stamped with the time it arrived, which is later than the server's: a file that
  // then changes on the server can still look older than the copy, and a later synchronisation would leave the
  // copy stale. With PreserveDate each downloaded file keeps the server's modification time.
  sftp.PreserveDate = true;
  // The remote root must be there before the upload: make it the first time.
  const directory = 2;
  if (sftp.FileExists(remoteDir, true) !== directory && !sftp.CreateDir(remoteDir)) throw new Error(sftp.LastErrorText);
  const recurse = true;
  if (!sftp.SyncTreeUpload(localDir, remoteDir, uploadMissingOrNewer, recurse)) throw new Error(sftp.LastErrorText);
  console.log(`Uploaded: ${listed(sftp.SyncedFiles)}`);

  // The local folder and its subfolders are made as files need them.
  if (!sftp.SyncTreeDownload(remoteDir, copyDir, downloadMissingOrNewer, recurse)) throw new Error(sftp.LastErrorText);
  console.log(`Downloaded: ${listed(sftp.SyncedFiles)}`);
  sftp.Disconnect();
}

// SyncedFiles has a line for each file transferred, and each directory that an upload made on the way.
const listed = (lines) => lines.split(/\r?\n/).filter(Boolean).sort().join(', ') || 'nothing';

const args = process.argv.slice(2);
if (args.length === syncTree.length) syncTree(...args);
else console.log('Usage: node sftp_tree.js HOST PORT FINGERPRINT USER KEY_FILE LOCAL_DIR REMOTE_DIR COPY_DIR');
