// A running local service, a private data folder and a fresh shared session for each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "service/http_session.h"
#include "service/wav.h"
#include "support/local_service.h"
#include "token_maker.h"

namespace talvo::test {

class ServiceTest : public ::testing::Test {
  public:
    // A WAV body of n samples of a quiet tone.
    static std::string wav_of(size_t n) {
        std::vector<int16_t> samples(n);
        for (size_t i = 0; i < n; ++i) samples[i] = static_cast<int16_t>((i % 40) * 10 - 200);
        return wav_body(samples);
    }

  protected:
    void SetUp() override {
        service_ = std::make_unique<LocalService>(service_options());
        ASSERT_TRUE(service_->running()) << service_->error();
        _reset_http_session();
    }
    void TearDown() override {
        _reset_http_session();
        set_monotonic_clock_for_tests(nullptr);
        service_.reset();
    }
    virtual LocalService::Options service_options() {
        LocalService::Options o;
        o.recognizer = false;  // these tests do not need the words
        return o;
    }
    LocalService& service() { return *service_; }

    TempDataDir data_dir_;
    std::unique_ptr<LocalService> service_;
};

}  // namespace talvo::test
