// A saved meeting's parts that were not transcribed: where their texts belong in the
// transcript, and the retry that sends them again and puts their texts in their places.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "store/json_style.h"

namespace talvo {

// The member "missing" of a meeting record for these chunks (in chunk order), given the
// meeting's texts by chunk number in order: each part's offset in the joined transcript is
// where the first text of a later chunk starts, or the transcript's end.
Json missing_member(const std::vector<std::pair<int, std::string>>& texts,
                    const std::vector<std::pair<int, std::string>>& parts_and_files);

// How many parts of the record are not transcribed; 0 for a record without the member.
int missing_parts(const Json& record);

// Puts the text of the record's part `chunk` into the transcript at its place, updates the
// words and the places of the later parts, and drops the part (the first that names the
// chunk) from "missing", and the member once it is empty. An empty text only drops the part.
void fill_part(Json& record, int chunk, const std::string& text);

// Sends the record's missing parts again in chunk order, each as a meeting chunk request, and
// saves each text in its place as it comes back; a part that fails again stays. On a worker;
// gives how many parts are still missing; never throws.
int retry_missing_parts(const Json& record);

}  // namespace talvo
