#pragma once

// The closing sentence of a check's reference, one for each rule of its LastMethodSuccess. `why` lists when
// the check cannot run. They are macros so that the text stays one string literal, as `doc` keeps it.

// An answer member: a no leaves the flag true.
#define QUORVAN_ANSWER_RULE(why)                                                                         \
  " The result is the answer: `LastMethodSuccess` stays true when it is no, and is false only when the " \
  "check "                                                                                               \
  "cannot run (" why ")."

// A check that stores its result in the flag.
#define QUORVAN_STORED_RULE(why)                                                                         \
  " The result is the answer, and `LastMethodSuccess` is the result: false when the signature does not " \
  "verify, as when the check cannot run (" why ")."
