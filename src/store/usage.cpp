/*
 * Keeps the usage record, a JSON object in one file, and changes it by reading the whole record,
 * altering it in memory and writing it back. The functions that touch the file hold usage_lock()
 * across that whole cycle, so one update cannot overwrite another made under the same lock; the
 * helpers in the unnamed namespace rely on their caller holding it. The state found on reading
 * travels with the record to the write. Failed writes are logged, not reported to the caller.
 */
#include <climits>
#include <cmath>
#include <mutex>

#include "core/clock.h"
#include "core/log.h"
#include "core/paths.h"
#include "store/file_locks.h"
#include "store/json_file.h"
#include "store/record_files.h"

namespace talvo {

namespace {

// The defaults make a record that could not be read look complete, so the state is kept beside it
// for write_usage.
struct UsageRead {
    Json record;
    FileState state;
};

// Adds the keys of the default record that `record` lacks, at its end, in their order.
void fill_defaults(Json& record) {
    // Only absent keys are filled: a key that holds null or a value of the wrong type stays as it
    // is, so readers still have to check types.
    if (!record.contains("licence_email")) record["licence_email"] = nullptr;
    if (!record.contains("language_code")) record["language_code"] = DEFAULT_LANGUAGE_CODE;
    if (!record.contains("words_today")) record["words_today"] = 0;
    if (!record.contains("words_today_date")) record["words_today_date"] = "";
}

UsageRead read_usage() {
    JsonRead read = read_json_file(data_file(USAGE_FILE), JsonKind::Object);
    UsageRead out{read.state == FileState::Ok ? std::move(read.value) : Json::object(), read.state};
    fill_defaults(out.record);
    return out;
}

void write_usage(const Json& record, FileState existing) {
    std::string error;
    if (!record.is_object())
        error = "the usage record is not an object";
    else if (save_json_file(data_file(USAGE_FILE), record, existing, &error))
        return;
    log("save_usage: " + error);
}

// A stored count of any JSON type as a number of words: a hand-edited file may hold text or
// a fraction there; anything that is not a number counts as 0.
long long stored_count(const Json& value) {
    // Unsigned comes first because is_number_integer() is true for unsigned values too, and
    // reading one above LLONG_MAX as long long would wrap to a negative count.
    if (value.is_number_unsigned()) {
        const auto u = value.get<unsigned long long>();
        return u > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX
                                                              : static_cast<long long>(u);
    }
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) return 0;
        // Converting a double outside the range of long long is undefined; 9.2e18 lies just below
        // 2^63, so whatever passes both tests fits. The cast then drops the fraction: 12.7 gives
        // 12.
        if (d >= 9.2e18) return LLONG_MAX;
        if (d <= -9.2e18) return LLONG_MIN;
        return static_cast<long long>(d);
    }
    return 0;
}

}  // namespace

Json load_usage() {
    try {
        std::lock_guard lock(usage_lock());
        return read_usage().record;
    } catch (...) {
        // Callers get a record with the default keys even when the lock or the read throws.
        Json record = Json::object();
        fill_defaults(record);
        return record;
    }
}

void save_usage(const Json& record) {
    try {
        std::lock_guard lock(usage_lock());
        // The file is read for its state alone; `record` replaces the whole content, and keys it
        // lacks are not filled in here.
        write_usage(record, read_json_file(data_file(USAGE_FILE), JsonKind::Object).state);
    } catch (const std::exception& e) {
        log(std::string("save_usage: ") + e.what());
    }
}

void set_usage(const std::string& key, const Json& value) {
    try {
        std::lock_guard lock(usage_lock());
        // The lock is held from this read to the write, so the other keys are written back as they
        // were just read.
        UsageRead usage = read_usage();
        usage.record[key] = value;
        write_usage(usage.record, usage.state);
    } catch (const std::exception& e) {
        log(std::string("save_usage: ") + e.what());
    }
}

void add_words_today(long long n) {
    // A negative n adds nothing, but the call still starts a new day's count when the date has
    // changed.
    if (n < 0) n = 0;
    try {
        std::lock_guard lock(usage_lock());
        UsageRead usage = read_usage();
        Json& record = usage.record;
        const std::string today = today_str();
        const Json& date = record["words_today_date"];
        const bool same_day = date.is_string() && date.get_ref<const std::string&>() == today;
        if (!same_day) {
            record["words_today"] = 0;
            record["words_today_date"] = today;
        }
        const long long count = stored_count(record["words_today"]);
        // Comparing with LLONG_MAX - n, which cannot overflow as n is at least 0, avoids computing
        // a sum that could. A count of 120 and n of 30 store 150; near the top the count stays at
        // LLONG_MAX.
        record["words_today"] = count > LLONG_MAX - n ? LLONG_MAX : count + n;
        write_usage(record, usage.state);
    } catch (const std::exception& e) {
        log(std::string("save_usage: ") + e.what());
    }
}

std::string usage_language_code() {
    const Json record = load_usage();
    const auto code = record.find("language_code");
    return code != record.end() && code->is_string() ? code->get<std::string>()
                                                     : DEFAULT_LANGUAGE_CODE;
}

}  // namespace talvo
