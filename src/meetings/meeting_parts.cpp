/*
 * Records where in a transcript the untranscribed chunks belong, and fills those places when a
 * later attempt succeeds. missing_member works out the places and parts_of reads them back from a
 * record. retry_missing_parts sends each part's audio again and has fill_part insert the text and
 * move the later places along. The insertion is made on the record that update_meeting_with_part
 * passes in, not on the copy the retry started from.
 */
#include "meetings/meeting_parts.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/handles.h"
#include "core/log.h"
#include "core/paths.h"
#include "meetings/meeting_text.h"
#include "service/sign_in_prompt.h"
#include "service/transcription.h"
#include "store/meeting_parts.h"
#include "store/record_files.h"

namespace talvo {

namespace {

// `at` is an offset in bytes, not characters, into the transcript; `chunk` gives the order among
// the parts.
struct Part {
    int chunk = 0;
    long long at = 0;
    std::string file;
};

// An entry that lacks a member or has one of the wrong type is skipped, so one bad entry does not
// hide the others.
std::vector<Part> parts_of(const Json& record) {
    std::vector<Part> parts;
    if (!record.is_object()) return parts;
    const auto it = record.find("missing");
    if (it == record.end() || !it->is_array()) return parts;
    for (const Json& p : *it) {
        if (!p.is_object() || !p.contains("chunk") || !p["chunk"].is_number_integer() ||
            !p.contains("at") || !p["at"].is_number_integer() || !p.contains("file") ||
            !p["file"].is_string())
            continue;
        parts.push_back(
            {p["chunk"].get<int>(), p["at"].get<long long>(), p["file"].get<std::string>()});
    }
    std::sort(parts.begin(), parts.end(),
              [](const Part& a, const Part& b) { return a.chunk < b.chunk; });
    return parts;
}

}  // namespace

// `texts` must be in ascending chunk order and joined by single line feeds. With chunk 0 "abc" and
// chunk 2 "de" the transcript is "abc\nde": a missing chunk 1 gets 3 + 1 = 4, the start of "de",
// and a missing chunk 3 gets 4 + 2 = 6, the end.
Json missing_member(const std::vector<std::pair<int, std::string>>& texts,
                    const std::vector<std::pair<int, std::string>>& parts_and_files) {
    Json member = Json::array();
    for (const auto& [chunk, file] : parts_and_files) {
        // Past the line feed after the texts of earlier chunks, or at the transcript's end.
        long long at = 0;
        for (std::size_t i = 0; i < texts.size() && texts[i].first <= chunk; ++i)
            at += static_cast<long long>(texts[i].second.size()) + (i + 1 < texts.size() ? 1 : 0);
        Json part = Json::object();
        part["chunk"] = chunk;
        part["at"] = at;
        part["file"] = file;
        member.push_back(part);
    }
    return member;
}

int missing_parts(const Json& record) {
    return static_cast<int>(parts_of(record).size());
}

// Empty text only takes the part off the list. A chunk that is not listed leaves the record
// untouched, so filling the same part twice does not insert its text twice.
void fill_part(Json& record, int chunk, const std::string& text) {
    if (!record.is_object()) return;
    std::string transcript = record.contains("transcript") && record["transcript"].is_string()
                                 ? record["transcript"].get<std::string>()
                                 : std::string();
    std::vector<Part> parts = parts_of(record);
    const auto self = std::find_if(parts.begin(), parts.end(),
                                   [chunk](const Part& p) { return p.chunk == chunk; });
    if (self == parts.end()) return;
    // The stored offset may not fit this transcript, and insert throws on a position past the end.
    const std::size_t at =
        static_cast<std::size_t>(std::clamp<long long>(self->at, 0, transcript.size()));
    std::string inserted;
    if (!text.empty()) {
        // The place is either the start of a later chunk's text (the transcript's start, or
        // just past a line feed) or the end of an earlier one's: texts never end in white space.
        if (at == 0)
            inserted = transcript.empty() ? text : text + "\n";
        else if (transcript[at - 1] == '\n')
            inserted = text + "\n";
        else
            inserted = "\n" + text;
        transcript.insert(at, inserted);
    }
    Json missing = Json::array();
    for (const Part& p : parts) {
        if (&p == &*self) continue;
        Json part = Json::object();
        part["chunk"] = p.chunk;
        // Later chunks move by the inserted bytes, line feed included: "xy" put at 4 in "abc\nde"
        // adds 3, so a place at 6 becomes 9. Earlier chunks stay put even at the same offset, so
        // parts filled out of order still end up in chunk order.
        part["at"] = p.at + (p.chunk > chunk ? static_cast<long long>(inserted.size()) : 0);
        part["file"] = p.file;
        missing.push_back(part);
    }
    record["transcript"] = transcript;
    record["words"] = count_meeting_words(transcript);
    if (missing.empty())
        record.erase("missing");
    else
        record["missing"] = missing;
}

// Returns how many parts are still to be transcribed. Each part is saved by itself, so a later
// failure does not undo earlier ones.
int retry_missing_parts(const Json& record) {
    std::vector<Part> parts;
    try {
        parts = parts_of(record);
    } catch (...) {
        return 0;
    }
    int left = 0;
    for (const Part& part : parts) {
        try {
            std::optional<std::vector<int16_t>> samples = load_missing_part(part.file);
            if (!samples) {
                std::error_code ec;
                // A file that exists, or whose existence cannot be determined, keeps its part for
                // another try; only a file known to be absent has its entry dropped.
                if (std::filesystem::exists(data_file(part.file), ec) || ec) {
                    log("Meeting part " + part.file + ": cannot read its audio");
                    ++left;
                } else if (update_meeting_with_part(
                               part.file, [&](Json& r) { fill_part(r, part.chunk, ""); })) {
                    // Its audio was removed: nothing can fill it any more.
                    log("Meeting part " + part.file + ": its audio is gone");
                }
                continue;
            }
            const AnswerCheck answer =
                check_answer(post_meeting_chunk(*samples, usage_language_code()));
            if (answer.answer == Answer::sign_in_required) {
                log("Meeting part " + part.file + ": 401 — sign-in required");
                _prompt_sign_in();
                // Counts this part and all after it: with five parts and the third refused, 5 - 2
                // = 3. Stopping here also means a single prompt.
                left += static_cast<int>(parts.size()) - static_cast<int>(&part - parts.data());
                break;
            }
            if (!answer.ok()) {
                log("Meeting part " + part.file + " failed again: " + answer.described());
                ++left;
                continue;
            }
            long long words = 0;
            // The gain is measured on the record being updated, as its count may differ from the
            // one in the caller's copy: 120 words before and 135 after give 15.
            const bool saved = update_meeting_with_part(part.file, [&](Json& r) {
                const long long before = r.contains("words") && r["words"].is_number_integer()
                                             ? r["words"].get<long long>()
                                             : 0;
                fill_part(r, part.chunk, answer.text);
                words = r["words"].get<long long>() - before;
            });
            // The audio is removed only after the text is saved, so a failed save leaves it there
            // for the next retry.
            if (!saved) {
                ++left;
                continue;
            }
            remove_missing_part(part.file);
            log("Meeting part " + part.file + ": transcribed");
            if (words > 0) add_words_today(words);
        } catch (const std::exception& e) {
            // An exception costs this part alone; the loop goes on with the next.
            log("Meeting part " + part.file + ": " + e.what());
            ++left;
        }
    }
    refresh_dashboard();
    return left;
}

}  // namespace talvo
