#pragma once

#include "js/frame/module.h"
#include "mime/cls_email.h"

// The Email class's members, by topic: the header and recipients in email.cpp, the rest in the files named
// here.
namespace quorvan::js {

// Bodies, attachments, related items, the HTML unpacked and parts by type (email_contents.cpp).
void addEmailContents(ClassBuilder<ClsEmail>& email);
// The whole message, encryption with a password and S/MIME (email_whole.cpp).
void addEmailWhole(ClassBuilder<ClsEmail>& email);

}  // namespace quorvan::js
