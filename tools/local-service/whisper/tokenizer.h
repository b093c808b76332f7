// The Whisper model's tokenizer: byte-level BPE over the model's own vocabulary and merges,
// with its added tokens (language, task and timestamp tokens) kept apart from the text.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace talvo::local::whisper {

class Tokenizer {
  public:
    // Reads tokenizer.json, or vocab.json + merges.txt (+ added_tokens.json), from the model
    // folder; nullopt with *error set when the files are missing or cannot be read.
    static std::optional<Tokenizer> load(const std::filesystem::path& dir, std::string* error);

    // Byte-level BPE of plain text; added tokens written in the text are encoded as text.
    std::vector<int> encode(std::string_view text) const;
    // The text of the tokens as UTF-8, added tokens left out; bytes that do not form a whole
    // UTF-8 character become U+FFFD.
    std::string decode(std::span<const int> tokens) const;
    // Any token by its text, e.g. "<|de|>", "<|startofprev|>", "<|notimestamps|>", "Ġthe".
    std::optional<int> token_id(std::string_view token) const;
    // An added token (special tokens and timestamps).
    bool is_special(int id) const;
    // The number of ids (the largest id plus one).
    int size() const { return static_cast<int>(tokens_.size()); }

  private:
    std::vector<int> bpe(std::string_view piece) const;

    std::unordered_map<std::string, int> ids_;         // token text -> id
    std::vector<std::string> tokens_;                  // id -> token text (empty: unused id)
    std::vector<bool> special_;                        // id -> added token
    std::unordered_map<std::string, int> merge_rank_;  // "left right" -> rank
};

}  // namespace talvo::local::whisper
