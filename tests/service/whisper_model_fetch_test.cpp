// Fetching a model into the shared model cache from a hub on loopback (tests/service/
// fake_hub.py): the cache's layout, a second start that asks nothing, a cut download resumed
// where it stopped, and files whose size or hash is not the announced one refused.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"
#include "whisper/model_fetch.h"

namespace fs = std::filesystem;
using talvo::local::whisper::resolve_model;

namespace {

// The fetched snapshot's folder must carry this name, and refs/main must hold exactly this text.
constexpr const char* COMMIT = "0123456789abcdef0123456789abcdef01234567";
// The tests' options lean on this size: the cut at 100,000 falls inside it, and the false sizes
// 299,000 and 301,000 lie 1,000 to either side.
constexpr std::size_t WEIGHTS_SIZE = 300'000;

// A file that is not there reads as an empty string, so a request log nobody has written yet
// counts as no requests.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write(const fs::path& path, const std::string& text) {
    // The unnamed stream closes at the end of the statement, so the text is in the file before the
    // next step reads it.
    std::ofstream(path, std::ios::binary) << text;
}

// Each test gets its own folder with a small model repository, a cache and the hub's port and log
// files. The resolver is steered only through the environment: HF_HUB_CACHE from SetUp and
// HF_ENDPOINT from start_hub, which a test calls after its changes to the repository.
class ModelFetch : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = talvo::test::make_temp_dir("talvo-model-fetch-");
        ASSERT_FALSE(dir_.empty());
        repo_ = dir_ / "repo";
        // Only named here, not created: a test checks that refused names leave it absent.
        cache_ = dir_ / "cache";
        fs::create_directories(repo_);
        write(repo_ / "config.json", R"({"d_model": 384})");
        write(repo_ / "generation_config.json", R"({"lang_to_id": {"<|en|>": 50259}})");
        write(repo_ / "preprocessor_config.json", R"({"n_fft": 400})");
        write(repo_ / "tokenizer.json", R"({"model": {"vocab": {}, "merges": []}})");
        // A fixed seed gives the same weights, and so the same hash, in every run.
        std::mt19937 random(7);
        std::string weights(WEIGHTS_SIZE, '\0');
        for (char& c : weights) c = static_cast<char>(random());
        write(repo_ / "model.safetensors", weights);
        setenv("HF_HUB_CACHE", cache_.c_str(), 1);
        // Some tests set this and leave it set; without clearing it, a later test in the same
        // process would start offline.
        unsetenv("HF_HUB_OFFLINE");
    }

    void TearDown() override {
        // The hub goes first, as it serves from and logs into the folder removed next. The error
        // code keeps a failed removal from throwing.
        stop_hub();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void start_hub(const QStringList& options = {}) {
        stop_hub();
        const fs::path port_file = dir_ / "port";
        // A port file left by an earlier hub would end the wait below at once, with the old port.
        fs::remove(port_file);
        const char* source = std::getenv("TALVO_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        QStringList arguments{
            QString::fromStdString((fs::path(source) / "tests/service/fake_hub.py").string()),
            "--root",
            QString::fromStdString(repo_.string()),
            "--port-file",
            QString::fromStdString(port_file.string()),
            "--log",
            QString::fromStdString((dir_ / "requests.log").string())};
        arguments += options;
        hub_.start("python3", arguments);
        ASSERT_TRUE(hub_.waitForStarted(10'000));
        // The hub writes its port once it has one: up to 200 waits of 50 ms, about 10 s.
        for (int i = 0; i < 200 && !fs::exists(port_file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(fs::exists(port_file)) << "the hub did not start";
        setenv("HF_ENDPOINT", ("http://127.0.0.1:" + read(port_file)).c_str(), 1);
    }

    void stop_hub() {
        if (hub_.state() == QProcess::NotRunning) return;
        hub_.kill();
        // The wait lets the state return to NotRunning; QProcess does not start a program while
        // its last one is still running.
        hub_.waitForFinished(10'000);
    }

    std::optional<fs::path> resolve(std::string* error, std::vector<std::string>* lines = nullptr) {
        return resolve_model(
            "test-org/tiny-model",
            [lines](const std::string& line) {
                if (lines) lines->push_back(line);
            },
            error);
    }

    std::string requests() { return read(dir_ / "requests.log"); }
    // The slash of "test-org/tiny-model" becomes "--", which keeps the repository a single folder
    // of the cache.
    fs::path repo_cache() { return cache_ / "models--test-org--tiny-model"; }
    std::string weights_sha() {
        // The fake hub names the weights' blob by their SHA-256, as the real one does.
        QProcess sha;
        sha.start("sha256sum", {QString::fromStdString((repo_ / "model.safetensors").string())});
        sha.waitForFinished();
        // sha256sum prints 64 hex digits, then the file's name, which is cut off. The hash is
        // taken from the repository's file, independently of the code under test.
        return sha.readAllStandardOutput().left(64).toStdString();
    }

    fs::path dir_, repo_, cache_;
    QProcess hub_;
};

TEST_F(ModelFetch, FillsTheCacheLayoutAndASecondStartAsksNothing) {
    start_hub();
    std::string error;
    std::vector<std::string> lines;
    const auto snapshot = resolve(&error, &lines);
    ASSERT_TRUE(snapshot) << error;
    EXPECT_EQ(*snapshot, repo_cache() / "snapshots" / COMMIT);
    EXPECT_EQ(read(repo_cache() / "refs" / "main"), COMMIT);
    for (const char* file : {"config.json", "generation_config.json", "preprocessor_config.json",
                             "tokenizer.json", "model.safetensors"}) {
        SCOPED_TRACE(file);
        const fs::path entry = *snapshot / file;
        ASSERT_TRUE(fs::is_symlink(entry));
        // The link's own text is compared, not where it leads: from snapshots/<commit>/ two steps
        // up reach the repository's cache folder, so the link holds no absolute path.
        const fs::path target = fs::read_symlink(entry);
        EXPECT_EQ(target.parent_path(), fs::path("../../blobs"));
        EXPECT_TRUE(fs::is_regular_file(repo_cache() / "blobs" / target.filename()));
        EXPECT_EQ(read(entry), read(repo_ / file));
    }
    EXPECT_TRUE(fs::is_regular_file(repo_cache() / "blobs" / weights_sha()));
    for (const auto& entry : fs::directory_iterator(repo_cache() / "blobs"))
        EXPECT_NE(entry.path().extension(), ".incomplete");
    EXPECT_FALSE(lines.empty());

    // With the hub gone and nothing cached beyond the model, and offline.
    stop_hub();
    const std::string asked = requests();
    // HF_ENDPOINT still names the stopped hub's port, so the first round must manage without an
    // answer although it is not told to be offline.
    for (const bool offline : {false, true}) {
        if (offline) setenv("HF_HUB_OFFLINE", "1", 1);
        const auto again = resolve(&error);
        ASSERT_TRUE(again) << error;
        EXPECT_EQ(*again, *snapshot);
    }
    EXPECT_EQ(requests(), asked);
}

TEST_F(ModelFetch, TakesTheOlderTokenizerFilesWhenTokenizerJsonIsAbsent) {
    // Done before the hub starts, so that the resolver finds no tokenizer.json there and has to
    // turn to the older files.
    fs::remove(repo_ / "tokenizer.json");
    write(repo_ / "vocab.json", R"({"a": 0})");
    write(repo_ / "merges.txt", "#version: 0.2\n");
    write(repo_ / "added_tokens.json", R"({"<|endoftext|>": 1})");
    start_hub();
    std::string error;
    const auto snapshot = resolve(&error);
    ASSERT_TRUE(snapshot) << error;
    for (const char* file : {"vocab.json", "merges.txt", "added_tokens.json"})
        EXPECT_EQ(read(*snapshot / file), read(repo_ / file)) << file;
    EXPECT_FALSE(fs::exists(*snapshot / "tokenizer.json"));
}

TEST_F(ModelFetch, ResumesACutDownloadWithTheRestOnly) {
    // The hub breaks off the weights after 100,000 of their 300,000 bytes. What arrived must stay
    // under the blob's name with ".incomplete", and refs/main must not be written yet.
    start_hub({"--cut", "model.safetensors:100000"});
    std::string error;
    EXPECT_FALSE(resolve(&error));
    EXPECT_NE(error.find("resumes"), std::string::npos) << error;
    const fs::path part = repo_cache() / "blobs" / (weights_sha() + ".incomplete");
    ASSERT_TRUE(fs::exists(part));
    EXPECT_EQ(fs::file_size(part), 100'000u);
    EXPECT_FALSE(fs::exists(repo_cache() / "refs" / "main"));

    start_hub();
    // Without this the first fetch's request for config.json would still be in the log and fail
    // the last check.
    fs::remove(dir_ / "requests.log");
    const auto snapshot = resolve(&error);
    ASSERT_TRUE(snapshot) << error;
    EXPECT_EQ(read(*snapshot / "model.safetensors"), read(repo_ / "model.safetensors"));
    EXPECT_FALSE(fs::exists(part));
    const std::string asked = requests();
    // The open range asks for everything from byte 100,000 on, the missing 200,000 bytes.
    EXPECT_NE(asked.find("GET /cdn/model.safetensors bytes=100000-"), std::string::npos) << asked;
    // The small files already fetched are not fetched again.
    EXPECT_EQ(asked.find("GET /test-org/tiny-model/resolve/main/config.json"), std::string::npos)
        << asked;
}

TEST_F(ModelFetch, RefusesWeightsWhoseSizeOrHashIsNotTheAnnouncedOne) {
    // The weights really have 300,000 bytes, so an announced 299,000 makes them too long and
    // 301,000 too short. In the last case the sizes are left alone and the content is what fails.
    const struct {
        const char* name;
        QStringList options;
    } cases[] = {
        {"longer than announced", {"--lie-size", "model.safetensors:299000"}},
        {"shorter than announced", {"--lie-size", "model.safetensors:301000"}},
        {"another hash", {"--corrupt", "model.safetensors"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty cache, so nothing fetched in the one before can satisfy
        // it.
        fs::remove_all(cache_);
        start_hub(c.options);
        std::string error;
        EXPECT_FALSE(resolve(&error));
        EXPECT_NE(error.find("not used"), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(repo_cache() / "refs" / "main"));
        // Unlike a cut download, refused bytes are not kept for resuming, nor stored under the
        // true weights' hash.
        for (const auto& entry : fs::directory_iterator(repo_cache() / "blobs")) {
            EXPECT_NE(entry.path().extension(), ".incomplete") << entry.path();
            EXPECT_NE(entry.path().filename(), weights_sha());
        }
    }
}

TEST_F(ModelFetch, ANameIsOneFolderOfTheCacheOrAFolderUsedAsItIs) {
    // Refused for their form alone: no slash or two of them, a part that is "..", a leading dot, a
    // space, a backslash. No hub is started for them.
    for (const char* name : {"", "tiny-model", "../escape/x", "org/..", "org/../x", "a/b/c",
                             ".hidden/model", "org/na me", "org\\name"}) {
        std::string error;
        EXPECT_FALSE(resolve_model(name, {}, &error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
    // The refusal has to come before any folder is made.
    EXPECT_FALSE(fs::exists(cache_));
    EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape"));

    std::string error;
    // The path of an existing folder is returned unchanged, with no snapshot made of it.
    const auto as_is = resolve_model(repo_.string(), {}, &error);
    ASSERT_TRUE(as_is) << error;
    EXPECT_EQ(*as_is, repo_);

    // The cache is still empty, so being offline must fail, with an error that names the variable
    // responsible.
    setenv("HF_HUB_OFFLINE", "1", 1);
    EXPECT_FALSE(resolve(&error));
    EXPECT_NE(error.find("HF_HUB_OFFLINE"), std::string::npos) << error;
}

}  // namespace
