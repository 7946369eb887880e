#include "base/http.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/process.hpp"
#include "support/capture.hpp"
#include "support/fake_gateway.hpp"
#include "support/fake_tool.hpp"
#include "support/fake_transport.hpp"
#include "support/temp_home.hpp"

namespace tavrin::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testsupport::FakeGateway;
using testsupport::Reply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

Request Get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

milliseconds Since(steady_clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
}

TEST(HttpClient, GetSendsHeadersAndReturnsAnswer) {
  FakeGateway gw;
  Reply reply = Reply::Json(200, R"({"ok":true})");
  reply.headers.emplace_back("X-Request-Id", "abc");
  gw.On("GET", "/v1/me", reply);

  Request req = Get(gw.baseURL() + "/v1/me?limit=5&name=a%20b");
  req.headers = {{"Authorization", "Bearer tvk_secret"}, {"Accept", "application/json"}};
  auto resp = Client().Do(Context(), req);

  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, R"({"ok":true})");
  EXPECT_FALSE(resp->truncated);
  EXPECT_EQ(resp->header("x-request-id"), "abc");
  EXPECT_EQ(resp->header("content-type"), "application/json");
  EXPECT_EQ(resp->header("X-Missing"), std::nullopt);

  auto seen = gw.Requests("/v1/me");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].queryParam("name"), "a b");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tvk_secret");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("User-Agent"), "tavrin");
  EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
  EXPECT_EQ(seen[0].header("Accept-Encoding"), std::nullopt);
}

TEST(HttpClient, MethodsCarryTheirBodies) {
  FakeGateway gw;
  gw.On("*", "/echo", Reply::Json(201, "{}"));
  struct Case {
    std::string method;
    std::string body;
  };
  const Case cases[] = {
      {"POST", "client_id=tavrin&scope=a+b"},
      {"POST", ""},
      {"PUT", R"({"a":1})"},
      {"PATCH", "x"},
      {"DELETE", ""},
      {"DELETE", "gone"},
  };
  Client client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body);
    Request req = Get(gw.baseURL() + "/echo");
    req.method = c.method;
    req.body = c.body;
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    auto resp = client.Do(Context(), req);
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->status, 201);
    auto seen = gw.Requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().method, c.method);
    EXPECT_EQ(seen.back().body, c.body);
    // A 100-continue round trip would stall small posts on some servers.
    EXPECT_EQ(seen.back().header("Expect"), std::nullopt);
  }
  auto seen = gw.Requests();
  EXPECT_EQ(seen[0].formField("scope"), "a b");
}

TEST(HttpClient, RedirectComesBackUnfollowed) {
  FakeGateway gw;
  gw.On("*", "/target", Reply::Json(200, R"({"stolen":true})"));
  Client client;
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    gw.On("*", "/start", Reply::Redirect(gw.baseURL() + "/target", status));
    for (const char* method : {"GET", "POST"}) {
      Request req = Get(gw.baseURL() + "/start");
      req.method = method;
      req.headers = {{"Authorization", "Bearer tvs_session"}};
      auto resp = client.Do(Context(), req);
      ASSERT_TRUE(resp) << resp.error().message();
      EXPECT_EQ(resp->status, status);
      EXPECT_EQ(resp->header("Location"), gw.baseURL() + "/target");
      EXPECT_EQ(resp->body, "");  // a redirect's body is never read
    }
  }
  EXPECT_EQ(gw.Count("/target"), 0u);
  EXPECT_EQ(gw.Count("/start"), 10u);
}

TEST(HttpClient, BodiesAreCutAtTheirCap) {
  FakeGateway gw;
  const std::size_t MiB = 1 << 20;
  std::string big(2 * MiB, 'x');
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  gw.On("GET", "/big", Reply::Json(200, big));
  gw.On("GET", "/exact", Reply::Json(200, std::string(4096, 'e')));
  // Far more than the socket buffers hold: the server is still writing when
  // the client hangs up.
  gw.On("GET", "/huge", Reply::Json(200, std::string(64 * MiB, 'h')));
  gw.On("GET", "/error", Reply::Text(500, std::string(20000, 'E')));
  gw.On("GET", "/small-error", Reply::Text(404, "nope"));

  struct Case {
    std::string path;
    std::size_t maxBody, maxErrorBody;
    std::size_t wantSize;
    bool wantTruncated;
  };
  const Case cases[] = {
      {"/big", MiB, 8192, MiB, true},
      {"/big", 4 * MiB + 1, 8192, 2 * MiB, false},
      {"/exact", 4096, 8192, 4096, false},
      {"/huge", 1024, 8192, 1024, true},
      {"/exact", 4095, 8192, 4095, true},
      {"/error", MiB, 8192, 8192, true},
      {"/small-error", MiB, 8192, 4, false},
  };
  Client client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " cap " + std::to_string(c.maxBody));
    Request req = Get(gw.baseURL() + c.path);
    req.maxBody = c.maxBody;
    req.maxErrorBody = c.maxErrorBody;
    auto resp = client.Do(Context(), req);
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->body.size(), c.wantSize);
    EXPECT_EQ(resp->truncated, c.wantTruncated);
    if (c.path == "/big") {
      EXPECT_EQ(resp->body, big.substr(0, c.wantSize));
    }
  }
}

TEST(HttpClient, SilentServerIsCutOffAtTheDeadline) {
  FakeGateway gw;
  gw.On("GET", "/hang", Reply::Hang());
  Reply drip = Reply::Json(200, std::string(100000, 'd'));
  drip.dripInterval = milliseconds(50);
  gw.On("GET", "/drip", drip);

  for (const char* path : {"/hang", "/drip"}) {
    SCOPED_TRACE(path);
    Context ctx = Context().WithTimeout(milliseconds(300));
    auto start = steady_clock::now();
    auto resp = Client().Do(ctx, Get(gw.baseURL() + path));
    auto took = Since(start);
    ASSERT_FALSE(resp);
    EXPECT_TRUE(resp.error().is(ErrDeadlineExceeded)) << resp.error().message();
    EXPECT_EQ(resp.error().message(), "Get \"" + gw.baseURL() + path + "\": context deadline exceeded");
    EXPECT_GE(took, milliseconds(250));
    EXPECT_LT(took, milliseconds(5000));
  }
}

TEST(HttpClient, ClientTimeoutAppliesWithoutContextDeadline) {
  FakeGateway gw;
  gw.On("GET", "/hang", Reply::Hang());
  Client client;
  client.timeout = milliseconds(300);
  auto start = steady_clock::now();
  auto resp = client.Do(Context(), Get(gw.baseURL() + "/hang"));
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().is(ErrDeadlineExceeded)) << resp.error().message();
  EXPECT_LT(Since(start), milliseconds(5000));

  // A copy keeps the original's limit unless changed; the original is untouched by the copy.
  Client copy = client;
  copy.timeout = milliseconds(0);
  EXPECT_EQ(client.timeout, milliseconds(300));
}

TEST(HttpClient, CancelEndsRequestPromptly) {
  FakeGateway gw;
  gw.On("GET", "/hang", Reply::Hang());
  Context ctx = Context().WithCancel();
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(milliseconds(200));
    ctx.Cancel();
  });
  auto start = steady_clock::now();
  auto resp = Client().Do(ctx, Get(gw.baseURL() + "/hang"));
  auto took = Since(start);
  canceller.join();
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().is(ErrCanceled)) << resp.error().message();
  EXPECT_THAT(resp.error().message(), HasSubstr("context canceled"));
  EXPECT_LT(took, milliseconds(3000));
}

TEST(HttpClient, EndedContextSendsNothing) {
  FakeGateway gw;
  gw.On("GET", "/x", Reply::Json(200, "{}"));
  Context cancelled = Context().WithCancel();
  cancelled.Cancel();
  auto resp = Client().Do(cancelled, Get(gw.baseURL() + "/x"));
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().is(ErrCanceled));

  auto expired = Client().Do(Context().WithTimeout(milliseconds(-1)), Get(gw.baseURL() + "/x"));
  ASSERT_FALSE(expired);
  EXPECT_TRUE(expired.error().is(ErrDeadlineExceeded));
  EXPECT_EQ(gw.Count("/x"), 0u);
}

TEST(HttpClient, TransportErrorsCarryLibcurlsMessage) {
  int port = 0;
  {
    FakeGateway gw;
    port = gw.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/me";
  Request req = Get(url);
  req.headers = {{"Authorization", "Bearer tvk_never_shown"}};
  auto resp = Client().Do(Context(), req);
  ASSERT_FALSE(resp);
  const std::string& msg = resp.error().message();
  EXPECT_THAT(msg, StartsWith("Get \"" + url + "\": "));
  EXPECT_THAT(msg, HasSubstr("onnect"));  // "Failed to connect ..." / "Couldn't connect ..."
  EXPECT_THAT(msg, ::testing::Not(HasSubstr("tvk_never_shown")));
  EXPECT_FALSE(resp.error().is(ErrDeadlineExceeded));

  // A password in the URL is not printed.
  const std::string withPassword = "http://user:hunter2@127.0.0.1:" + std::to_string(port) + "/v1";
  auto pw = Client().Do(Context(), Get(withPassword));
  ASSERT_FALSE(pw);
  EXPECT_THAT(pw.error().message(), StartsWith("Get \"http://user:***@127.0.0.1:"));
  EXPECT_THAT(pw.error().message(), ::testing::Not(HasSubstr("hunter2")));
}

TEST(HttpClient, RefusesWhatWouldCorruptTheRequest) {
  FakeGateway gw;
  gw.On("*", "/x", Reply::Json(200, "{}"));
  struct Case {
    Request req;
    std::string want;
  };
  Request injected = Get(gw.baseURL() + "/x");
  injected.headers = {{"Authorization", "Bearer tvk_a\r\nX-Evil: 1"}};
  Request badName = Get(gw.baseURL() + "/x");
  badName.headers = {{"Bad Name", "v"}};
  Request badMethod = Get(gw.baseURL() + "/x");
  badMethod.method = "GET /other HTTP/1.1\r\n";
  Request fileURL = Get("file:///etc/passwd");
  const Case cases[] = {
      {injected, "net/http: invalid header field value for \"Authorization\""},
      {badName, "net/http: invalid header field name \"Bad Name\""},
      {badMethod, "net/http: invalid method"},
      {fileURL, "Get \"file:///etc/passwd\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto resp = Client().Do(Context(), c.req);
    ASSERT_FALSE(resp);
    EXPECT_THAT(resp.error().message(), StartsWith(c.want));
    EXPECT_THAT(resp.error().message(), ::testing::Not(HasSubstr("tvk_a")));
  }
  EXPECT_EQ(gw.Count("/x"), 0u);
}

TEST(HttpClient, CopiesShareOneConnection) {
  FakeGateway gw;
  gw.On("GET", "/a", Reply::Json(200, "{}"));
  Client client;
  Client copy = client;
  ASSERT_TRUE(client.Do(Context(), Get(gw.baseURL() + "/a")));
  ASSERT_TRUE(copy.Do(Context(), Get(gw.baseURL() + "/a")));
  ASSERT_TRUE(client.Do(Context(), Get(gw.baseURL() + "/a")));
  auto seen = gw.Requests("/a");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].remotePort, seen[1].remotePort);
  EXPECT_EQ(seen[1].remotePort, seen[2].remotePort);
}

TEST(HttpClient, ConcurrentRequestsOnOneClientDoNotWait) {
  FakeGateway gw;
  Reply slow = Reply::Json(200, "slow");
  slow.delay = milliseconds(1500);
  gw.On("GET", "/slow", slow);
  gw.On("GET", "/fast", Reply::Json(200, "fast"));
  Client client;
  Result<Response> slowResp = Fail(Error("not run"));
  std::thread t([&] { slowResp = client.Do(Context(), Get(gw.baseURL() + "/slow")); });
  ASSERT_TRUE(gw.WaitForRequests(1));
  auto start = steady_clock::now();
  auto fast = client.Do(Context(), Get(gw.baseURL() + "/fast"));
  auto took = Since(start);
  t.join();
  ASSERT_TRUE(fast) << fast.error().message();
  EXPECT_EQ(fast->body, "fast");
  EXPECT_LT(took, milliseconds(1200));
  ASSERT_TRUE(slowResp) << slowResp.error().message();
  EXPECT_EQ(slowResp->body, "slow");
}

// The fake gateway's own behaviours that other suites rely on.
TEST(HttpClient, TransportGetsOnlyCheckedRequestsAndTheNearerLimit) {
  auto transport = std::make_shared<testsupport::FakeTransport>();
  transport->On("GET", "/v1/me", testsupport::JsonReply(200, "{}"));
  Client client(transport);

  Request bad = Get("https://gw.test/v1/me");
  bad.headers.push_back({"X-Key", "a\r\nInjected: 1"});
  EXPECT_FALSE(client.Do(Context(), bad));
  Context ended = Context().WithCancel();
  ended.Cancel();
  EXPECT_FALSE(client.Do(ended, Get("https://gw.test/v1/me")));
  EXPECT_TRUE(transport->Requests().empty());

  ASSERT_TRUE(client.Do(Context(), Get("https://gw.test/v1/me")));
  client.timeout = milliseconds(5000);
  ASSERT_TRUE(client.Do(Context(), Get("https://gw.test/v1/me")));
  ASSERT_TRUE(client.Do(Context().WithTimeout(milliseconds(200)), Get("https://gw.test/v1/me")));
  auto limits = transport->Limits();
  ASSERT_EQ(limits.size(), 3u);
  EXPECT_FALSE(limits[0]);
  EXPECT_EQ(limits[1], milliseconds(5000));
  ASSERT_TRUE(limits[2]);
  EXPECT_LE(*limits[2], milliseconds(200));
}

TEST(FakeGateway, SequencesRepeatTheLastAnswerAndUnknownPathsAre404) {
  FakeGateway gw;
  gw.OnSequence("POST", "/token", {Reply::Json(400, "pending"), Reply::Json(400, "slow"), Reply::Json(200, "ok")});
  gw.OnHandler("GET", "/echo/*", [](const testsupport::RecordedRequest& r) { return Reply::Text(200, r.path); });
  Client client;
  std::vector<std::string> bodies;
  for (int i = 0; i < 4; ++i) {
    Request req = Get(gw.baseURL() + "/token");
    req.method = "POST";
    auto resp = client.Do(Context(), req);
    ASSERT_TRUE(resp);
    bodies.push_back(resp->body);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"pending", "slow", "ok", "ok"}));
  auto echo = client.Do(Context(), Get(gw.baseURL() + "/echo/abc"));
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->body, "/echo/abc");
  auto missing = client.Do(Context(), Get(gw.baseURL() + "/nowhere"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(gw.Count("/nowhere"), 1u);
}

TEST(FakeGateway, StopsPromptlyWhileRequestsHang) {
  auto start = steady_clock::now();
  {
    FakeGateway gw;
    gw.On("GET", "/hang", Reply::Hang());
    Reply drip = Reply::Json(200, "abc");
    drip.dripInterval = milliseconds(10);
    drip.hang = true;
    gw.On("GET", "/drip", drip);
    std::vector<std::thread> clients;
    for (const char* path : {"/hang", "/drip"}) {
      clients.emplace_back([&gw, path] {
        Client().Do(Context().WithTimeout(std::chrono::seconds(30)), Get(gw.baseURL() + path));
      });
    }
    ASSERT_TRUE(gw.WaitForRequests(2));
    gw.Stop();
    for (auto& c : clients) c.join();
  }
  EXPECT_LT(Since(start), milliseconds(8000));
}

TEST(TestSupport, TempHomeRedirectsAndRestoresTheEnvironment) {
  const char* before = std::getenv("HOME");
  const std::string oldHome = before ? before : "";
  std::filesystem::path home;
  {
    testsupport::TempHome th;
    home = th.path();
    EXPECT_EQ(std::getenv("HOME"), home.string());
    EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), th.configDir().string());
    EXPECT_EQ(std::getenv("TAVRINHQ_API_KEY"), nullptr);
    EXPECT_EQ(th.credentialsPath(), home / ".config" / "tavrin" / "credentials.json");
    th.WriteCredentials(R"({"api_key":"tvk_x"})");
    EXPECT_EQ(th.ReadCredentials(), R"({"api_key":"tvk_x"})");
    EXPECT_EQ(th.env().at("HOME"), home.string());
  }
  EXPECT_EQ(std::string(std::getenv("HOME") ? std::getenv("HOME") : ""), oldHome);
  EXPECT_FALSE(std::filesystem::exists(home));
}

TEST(TestSupport, FakeToolRecordsArgsAndEnvironment) {
  testsupport::ScopedEnv env("FAKE_SET", "x y");
  env.Set("FAKE_UNSET", std::nullopt);
  testsupport::FakeToolOptions opts;
  opts.exitCode = 7;
  opts.stdoutText = "out 'quoted'\n";
  opts.recordEnv = {"FAKE_SET", "FAKE_EMPTY", "FAKE_UNSET"};
  testsupport::FakeTool tool("mytool", opts);
  process::Spec spec;
  spec.path = tool.path();
  spec.args = {"mytool", "a b", "", "it's", "say \"hi\""};
  // Set but empty, which only an explicit environment can say on Windows.
  spec.env = process::Environ();
  spec.env.push_back("FAKE_EMPTY=");
  spec.out = process::Stdio::Pipe;
  auto run = process::Run(spec);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->status.code, 7);
  EXPECT_EQ(run->out, "out 'quoted'\n");
  EXPECT_EQ(tool.Runs(), 1);
  EXPECT_EQ(tool.Args(), (std::vector<std::string>{"a b", "", "it's", "say \"hi\""}));
  EXPECT_EQ(tool.Env(), (std::map<std::string, std::string>{{"FAKE_SET", "x y"}, {"FAKE_EMPTY", ""}}));
}

TEST(TestSupport, CaptureTakesBothStreams) {
  auto c = testsupport::Capture([] {
    std::cout << "result\n";
    std::cerr << "warning: x\n";
    return 3;
  });
  EXPECT_EQ(c.status, 3);
  EXPECT_EQ(c.out, "result\n");
  EXPECT_EQ(c.err, "warning: x\n");
}

}  // namespace
}  // namespace tavrin::http
