#pragma once

namespace quorvan {

class ClsBase;

// The name of a setting of `object` that reaches a server, by its class's declaration, and now holds a CR, LF
// or NUL, which would end a protocol line or cut the value short; null when there is none. An object that
// another one keeps for its later requests (a signer, a set of credentials) is asked by that one before each
// request, so that a setting added to its class later is covered too. The binding, which holds the
// declarations, answers; without it there is none.
const char* unsendableSetting(ClsBase& object);

using UnsendableSettingFinder = const char* (*)(ClsBase& object);
void findUnsendableSettingsWith(UnsendableSettingFinder finder);

}  // namespace quorvan
