#pragma once

// Secrets (passwords) kept in settings files. A QString key marked
// Q_CLASSINFO("kind:<Key>", "secret") is stored as
//   "enc1:" + base64(nonce[12] | ciphertext | tag[16])
// AES-256-GCM of the UTF-8 text, no associated data, under a random 32-byte
// key kept in a key file of its own (raw bytes). No key is built into the
// program: whoever can read the key file can read the secrets, nobody else.
//
// Key file: by default $XDG_CONFIG_HOME/sonvero/secret.key, mode 0600 (the
// user's own settings). Settings shared by all users of a machine name a key
// file beside their folder with SetSecretKeyFile(path, true): mode 0640, for
// the group that shares the folder. The key is created on the first
// ProtectSecret that needs it; concurrent creators agree on one key.
//
// Nothing here logs or shows a secret or the key.
//
// Thread rules: any thread; the key-file choice is process-wide.

#include "Utils/nv_types.h"

#include <QString>

// A key file that cannot be created or read, or a failing cipher.
class ESecretError : public Exception {
public:
    using Exception::Exception;
};

// The stored form of clear ("" for ""). Creates the key file when missing.
// Raises ESecretError.
QString ProtectSecret(const QString& clear);

// The clear text of a stored value. A value without the "enc1:" prefix is an
// older file's clear text and is returned as it is. A protected value that
// cannot be decrypted (no key, another key, damaged) gives "" and false.
bool UnprotectSecret(const QString& stored, QString* clear);

bool IsProtectedSecret(const QString& stored);

// Chooses the key file; an empty path returns to the default. groupReadable
// creates it with mode 0640 instead of 0600. Existing files keep their mode.
void SetSecretKeyFile(const QString& path, bool groupReadable = false);

// The key file in use (the default is resolved at each call, so it follows
// XDG_CONFIG_HOME).
QString SecretKeyFile();
