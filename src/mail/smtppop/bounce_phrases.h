/*
 * Declares the named phrase lists as spans of string views, the same type that `BounceCheck::has`
 * takes for its list, so a list can be handed over without copying its phrases. A span and its
 * views own nothing, so the arrays and characters behind them must outlive every use. Spans and
 * elements are const: a list is changed where it is defined, not at run time.
 */
#pragma once

#include <span>
#include <string_view>

namespace quorvan::bounce_phrases {

extern const std::span<const std::string_view> quota;               // 29
extern const std::span<const std::string_view> spam;                // 35
extern const std::span<const std::string_view> temporaryFailure;    // 7
extern const std::span<const std::string_view> noSuchUser;          // 1
extern const std::span<const std::string_view> connection;          // 2
extern const std::span<const std::string_view> delay;               // 16
extern const std::span<const std::string_view> virus;               // 67
extern const std::span<const std::string_view> challenge;           // 21
extern const std::span<const std::string_view> exceededLimit;       // 3
extern const std::span<const std::string_view> abuse;               // 3
extern const std::span<const std::string_view> bodyUnsubscribe;     // 2
extern const std::span<const std::string_view> subjectUnsubscribe;  // 2
extern const std::span<const std::string_view> autoReplyBody;       // 36
extern const std::span<const std::string_view> autoReplySubject;    // 61
extern const std::span<const std::string_view> sender;              // 12
extern const std::span<const std::string_view> bounceSubject;       // 278
extern const std::span<const std::string_view> recipientMarker;     // 268

}  // namespace quorvan::bounce_phrases
