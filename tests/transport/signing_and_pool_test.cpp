// Hunts requests that leave with the wrong token or the wrong proxy, and handles that carry
// something from one request to the next.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "tests/log_recorder.h"
#include "tests/web_server.h"
#include "transport/curl_logger.h"
#include "transport/onedrivebiz_curl.h"
#include "transport/request_signer.h"

namespace onedrive4b {
namespace {

std::string TokenOf(CURLAuth& signer) {
  const auto request = std::make_shared<CURLImpl>();
  request->AddHeader("Authorization", "what was there before");
  request->AddHeader("Other", "stays");
  signer.SignAuthentication(request);
  signer.SignAuthentication(*request);
  EXPECT_EQ(request->GetHeader().size(), 2U);
  return request->GetHeader()["Authorization"];
}

TEST(Signer, TakesTokensAndKeepsThemWhenThereIsNone) {
  JsonObject first(R"({"results":{"access_token":"abc","refresh_token":"r"}})");
  CURLAuth signer(first);
  EXPECT_EQ(TokenOf(signer), "Bearer abc");
  for (const char* reply :
       {R"({"error":"x"})", R"({"results":{"Access_Token":"no"}})", R"({"results":{}})", "null"}) {
    JsonObject document(reply);
    signer.SetAuth(document);
    EXPECT_EQ(TokenOf(signer), "Bearer abc") << reply;
  }
  JsonObject wrong(R"({"results":{"access_token":{}}})");
  EXPECT_THROW(signer.SetAuth(wrong), Json::LogicError);
  EXPECT_EQ(TokenOf(signer), "Bearer abc") << "the lock is free again";
  JsonObject number(R"({"results":{"access_token":12}})");
  signer.SetAuth(number);
  EXPECT_EQ(TokenOf(signer), "Bearer 12");

  signer.AddArg("a", "1");
  CURLImpl request;
  signer.SignAuthentication(&request);
  EXPECT_EQ(request.BuildQueryString(true), "a=1");
  signer.ClearArgs();
  signer.ClearHeaders();
  CURLImpl unsigned_request;
  signer.SignAuthentication(&unsigned_request);
  EXPECT_TRUE(unsigned_request.GetHeader().empty() && unsigned_request.GetQuery().empty());
}

TEST(Pool, HandsOutTheHandleReturnedLastAndClearsIt) {
  CURLQueue<CURLImpl> pool;
  const auto first = pool.GetCURL();
  const auto second = pool.GetCURL();
  EXPECT_NE(first, second);
  first->SetURL("http://x/");
  first->AddHeader("H", "1");
  pool.PutCURL(second);
  { const AutoPutCURL<CURLImpl> put_back(first, &pool); }
  EXPECT_EQ(pool.GetCURL(), first);
  EXPECT_TRUE(first->GetURL().empty() && first->GetHeader().empty());
  EXPECT_EQ(pool.GetCURL(), second);
}

TEST(Pool, LosesARequestObjectRatherThanTheProcess) {
  struct Exhausted : CURLImpl {
    void Clear() override { throw std::bad_alloc(); }
  };
  CURLQueue<Exhausted> pool;
  { const AutoPutCURL<Exhausted> put_back(pool.GetCURL(), &pool); }
  EXPECT_TRUE(pool.free.empty());
  EXPECT_NE(pool.GetCURL(), nullptr) << "and the lock is free";
}

// What a request through the pool's proxy asks of the proxy.
class ProxyTest : public ::testing::Test {
 protected:
  Received AskedOfProxy() {
    const auto request = pool.GetCURL();
    request->SetURL("http://service.example/item");
    request->PerformGet(nullptr, nullptr);
    pool.PutCURL(request);
    // What the service would get through a tunnel is not what the proxy was asked.
    std::vector<Received> asked = proxy.requests();
    while (asked.back().target == "/item") asked.pop_back();
    return asked.back();
  }
  void Use(const std::string& kind) { pool.proxy = {kind, "127.0.0.1", port, "user", "pass:word"}; }

  // Asks for credentials first, as proxies do.
  WebServer proxy{[](const Received& request) {
    emulator::Response response;
    if (request.Header("Proxy-Authorization") == "(none)") {
      response.status = 407;
      response.SetHeader("Proxy-Authenticate", "Basic realm=\"p\"");
    }
    return response;
  }};
  std::string port = proxy.Url("").substr(proxy.Url("").rfind(':') + 1);
  CURLQueue<CURLImpl> pool;
};

TEST_F(ProxyTest, HttpProxiesAreAskedWithAndWithoutTunnel) {
  Use("HTTP without TUNNEL");
  Received asked = AskedOfProxy();
  EXPECT_EQ(asked.method + " " + asked.target, "GET http://service.example/item");
  EXPECT_EQ(asked.Header("Proxy-Authorization"), "Basic dXNlcjpwYXNzOndvcmQ=");

  Use("HTTP with TUNNEL");
  asked = AskedOfProxy();
  EXPECT_EQ(asked.method + " " + asked.target, "CONNECT service.example:80");

  // Another proxy never sees the credentials of this one.
  pool.proxy.type = "HTTP without TUNNEL";
  pool.proxy.user.clear();
  asked = AskedOfProxy();
  EXPECT_EQ(asked.Header("Proxy-Authorization"), "(none)");
}

TEST_F(ProxyTest, NoKindMeansNoProxy) {
  const WebServer service([](const Received&) { return emulator::EmptyResponse(204); });
  Use("HTTP without TUNNEL");
  AskedOfProxy();
  const std::size_t before = proxy.requests().size();
  for (const char* kind : {"", "http without tunnel"}) {
    Use(kind);
    const auto request = pool.GetCURL();
    request->SetURL(service.Url("/direct").c_str());
    EXPECT_EQ(request->PerformGet(nullptr, nullptr).httpcode, 204);
    pool.PutCURL(request);
  }
  EXPECT_EQ(proxy.requests().size(), before);
}

TEST(Tracing, LogsRatesAlwaysAndHeadersWhenWanted) {
  LogRecorder log;
  const WebServer server([](const Received&) { return emulator::JsonResponse(200, "{}"); });
  CURLLogger request;
  const std::string url = server.Url("/list");
  const auto get = [&] {
    request.SetURL(url.c_str());
    request.AddQuery("select", std::string("a b"));
    EXPECT_EQ(request.PerformGet(nullptr, nullptr).httpcode, 200);
  };
  get();
  EXPECT_EQ(request.GetLastURL(), url + "?select=a b");
  ASSERT_EQ(log.Lines().size(), 1U);
  EXPECT_TRUE(log.Has("1 [PERF      ] Download "));
  EXPECT_TRUE(log.Lines()[0].ends_with("b/s : " + url + "(2 bytes)"));

  log.Clear();
  request.Clear();
  request.SetURL(url.c_str());
  request.PerformPost("{\"a\":1}");
  ASSERT_EQ(log.Lines().size(), 2U) << "the text, and the transfer it becomes";
  EXPECT_TRUE(log.Lines()[0].ends_with(url + "(-1 / 2 bytes)"));
  EXPECT_TRUE(log.Lines()[1].ends_with(url + "(7 / 2 bytes)"));

  log.detailed = true;
  log.Clear();
  request.Clear();
  get();
  int sent = 0;
  int status_lines = 0;
  for (const std::string& line : log.Lines()) {
    sent += line.starts_with("1 [NETWORK   ] [HEADER   <<] GET /list?select=a%20b HTTP/1.1\r\n");
    status_lines += line == "1 [NETWORK   ] [HEADER   >>] HTTP/1.1 200 OK\r\n";
    EXPECT_NE(line, "1 [NETWORK   ] [HEADER   >>] \r\n");
  }
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(status_lines, 1);
  EXPECT_TRUE(log.Has("2 [NETWORK   ] [INFORMATION] "));

  request.Clear();
  request.SetURL("http://127.0.0.1:1/");
  EXPECT_FALSE(request.PerformGet(nullptr, nullptr).errmsg.empty());
}

}  // namespace
}  // namespace onedrive4b
