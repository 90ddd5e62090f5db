#pragma once
// The per-request state of the HTTP server and the web configuration it
// owns. Internal to the HttpServer sources.

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "config/ByteImage.h"
#include "config/KkmCfg.h"

namespace tilvard {

// The configuration the settings page edits without a register.
struct WebConfig {
    lumo::trexch::KkmCfg::EcrConfig cfg;
};

enum RequestKind : int { kRequestGet = 0, kRequestPost = 1, kRequestOther = 2 };

enum BodyKind : int {
    kBodyNone = 0,
    kBodyUrlEncoded = 1,
    kBodyMultipart = 2,
    kBodyJson = 3,
};

enum UploadKind : int {
    kUploadNone = -1,
    kUploadFirmware = 2,
    kUploadConfig = 3,
    kUploadLogo = 4,
    kUploadGoods = 5,
};

// One piece of an uploaded file: its length and a copy of its bytes.
using UploadChunk = std::pair<std::size_t, std::shared_ptr<std::uint8_t[]>>;

class HttpServer;

struct HttpRequestState {
    int requestKind = kRequestOther;
    int bodyKind = kBodyNone;
    std::string origin;
    // The Host header, to tell the service's own page from other origins.
    std::string host;
    // The file field of an upload form: the first one seen; another one
    // refuses the form.
    std::string fileField;
    MHD_PostProcessor* postProcessor = nullptr;
    int uploadKind = kUploadNone;
    std::string answer;
    unsigned status = 0;
    int mimeKind = 3;
    std::string body;
    std::map<std::uint64_t, UploadChunk> chunks;
    // What the header iterator saw beyond the body kind.
    bool hasOrigin = false;
    bool hasContentType = false;
    // A body grew beyond HttpServer::kMaxBodySize; it is drained unread and
    // answered 413.
    bool tooLarge = false;
    // The post processor or the post-data iterator refused the form; the
    // rest is drained and the final call answers 400.
    bool formRefused = false;
    // The server whose post-data iterator the post processor calls.
    HttpServer* server = nullptr;
    // The whole body must have arrived by then, however it trickles.
    std::chrono::steady_clock::time_point bodyDeadline{};
    // A finished POST: waiting to run, running on the job thread (its
    // connection suspended), or done with `answer` and `status` to send.
    std::atomic<int> postPhase{0};
    // What the response needs beyond the answer: its MIME kind and whether
    // CORS headers may be added.
    bool corsAnswer = true;
    // Run when the answer of an "api" command never reached its client.
    std::function<void()> answerLost;
};

enum PostPhase : int { kPostReceiving = 0, kPostRunning = 1, kPostDone = 2 };

// The uploaded file in offset order as one image.
lumo::trexch::ByteImage assembleChunks(const HttpRequestState& state);

}  // namespace tilvard
