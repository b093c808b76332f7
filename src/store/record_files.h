// The record files of the data directory: the usage record (usage.json), the dictation
// history (stats.json), the saved meetings (meetings.json) and the sign-in token (licence.jwt).
// Nothing is cached: every operation goes to its file. Loads never fail and never write; every
// operation holds its file's lock throughout and never throws.
#pragma once

#include <optional>
#include <string>

#include "store/json_style.h"

namespace talvo {

// Most records the dictation history keeps (the newest ones).
inline constexpr size_t MAX_STATS_RECORDS = 200;
inline constexpr const char* DEFAULT_LANGUAGE_CODE = "en-GB";

// The usage record: always an object holding licence_email, language_code, words_today and
// words_today_date; keys the file lacks are added with their defaults after its own keys.
Json load_usage();
// Writes the record as the whole usage file; a failure is logged as "save_usage: {error}".
void save_usage(const Json& record);
// Sets one key of the usage record (a new key goes at the end) and saves it.
void set_usage(const std::string& key, const Json& value);
// Adds n words to today's count; the count restarts when the stored date is not today.
void add_words_today(long long n);

// The dictation history, oldest first: always an array, given whole.
Json load_stats();
// Writes the newest MAX_STATS_RECORDS records; a failed write is dropped without a log line.
void save_stats(const Json& records);
void append_transcription(const Json& record);
// Puts the record among the others by the time it names (its "date" and "time"): after every
// record of that time or earlier, before the later ones. A record of a dictation transcribed
// long after it was spoken (a kept take's retry) so takes its place in the history.
void insert_transcription(const Json& record);

// The saved meetings, oldest first: always an array. Meetings are never capped.
Json load_meetings();
// A failed write is logged as "Meeting save: {error}" and gives false.
bool append_meeting(const Json& record);

// The stored token, trimmed; empty when there is none. A plain-text token file is accepted.
std::string load_token();
// Stores the token protected for the current user, replacing the file atomically. False with
// `*error` set on failure.
bool save_token(const std::string& token, std::string* error);
// Removes the token file; a failure is ignored.
void delete_token();

// Sign-ins: each belongs to the sign-in epoch current when it began. Ending the sign-ins (a
// sign-out, a deletion of the data) moves on to the next epoch, and a sign-in of an earlier one
// stores nothing: the check and the store are one critical section with the ending, so a
// sign-in that ended can neither store its token after the sign-out nor take back a newer one.
unsigned sign_in_epoch();
void end_sign_ins_at_rest();
enum class SignInStored { Stored, Ended };
// Unless the epoch has ended: stores the token (as save_token; none when it is not there) and
// the address (usage.json's licence_email). `*error` tells why the token was not stored.
SignInStored store_sign_in(unsigned epoch, const std::optional<std::string>& token,
                           const std::string& email, std::string* error);

// The usage record's language_code; DEFAULT_LANGUAGE_CODE when it is missing or not text.
std::string usage_language_code();

}  // namespace talvo
