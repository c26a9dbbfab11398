// The REST catalogue, the identity endpoints and the web pages, free of any network library: the
// HTTP layer hands over a parsed request and writes back the reply.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "config.h"
#include "identity.h"
#include "pipeline_port.h"
#include "store.h"
#include "util.h"
#include "workers.h"

namespace mirevo::service {

struct Services {
  const Config& config;
  Db& db;
  Identity& identity;
  Store& store;
  Pipeline& pipeline;
  WorkerPool& workers;
  Jobs& jobs;
};

struct UploadTarget {
  std::string user_id;
  std::string meeting_id;
};

class Api {
 public:
  explicit Api(Services& services) : s_(services) {}

  // Any request that is neither an upload, an answer stream nor a WebSocket upgrade.
  HttpResponse handle(const HttpRequest& request);
  // Requests whose handling waits on the pipeline: run them on a worker thread.
  static bool runs_long(const HttpRequest& request);

  static bool is_upload(const std::string& method, const std::string& path);
  // Checked on the headers alone, before a large body is accepted.
  std::variant<UploadTarget, HttpResponse> begin_upload(const HttpRequest& head);
  // `body_path`: the raw multipart body as received.
  HttpResponse finish_upload(const UploadTarget& target, const std::string& content_type,
                             const std::string& body_path);

  static bool is_answer_stream(const std::string& method, const std::string& path);
  std::variant<AnswerRequest, HttpResponse> begin_answer(const HttpRequest& request);

  // Live stream admission: the meeting id from a WebSocket path, or nothing.
  static std::optional<std::string> live_meeting_id(const std::string& path);

 private:
  HttpResponse route(const HttpRequest& request, const AuthUser& user);
  Services& s_;
};

}  // namespace mirevo::service
