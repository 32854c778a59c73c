// The HTTP helper against a small Python server on 127.0.0.1 that the test starts on a free port
// (plain HTTP, and HTTPS with a self-signed certificate that must be refused).
#include "platform/http_helper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http_client.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace {

const char* kServer = R"PY(
import ssl, sys, time
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler

class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, code, body):
        self.send_response(code)
        self.send_header('Content-Type', 'text/plain')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self, method):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length else b''
        path = self.path
        if path.startswith('/status/'):
            return self.answer(int(path[8:]), b'status body')
        if path == '/empty':
            return self.answer(200, b'')
        if path == '/hang':
            time.sleep(30)
            return
        if path == '/slow':
            self.send_response(200)
            self.send_header('Content-Length', str(1000 * 1000))
            self.end_headers()
            try:
                for _ in range(1000):
                    self.wfile.write(b'x' * 1000)
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass  # the client went away
            return
        text = 'METHOD ' + method + '\nPATH ' + path + '\n'
        for name, value in self.headers.items():
            text += 'H ' + name + ': ' + value + '\n'
        self.answer(200, text.encode() + b'BODY ' + body)

    def do_GET(self):
        self.handle_any('GET')

    def do_POST(self):
        self.handle_any('POST')

server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
if len(sys.argv) > 2:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

// A server process and its port; killed when the object goes.
class Server {
public:
    explicit Server(const std::string& script, const std::string& cert = {},
                    const std::string& key = {}) {
        std::vector<std::string> argv{"/usr/bin/python3", script};
        if (!cert.empty()) argv.insert(argv.end(), {cert, key});
        if (!process_.start(argv)) return;
        std::string line = process_.firstLine();
        port_ = line.empty() ? 0 : std::stoi(line);
    }
    int port() const { return port_; }

private:
    cvtest::ChildProcess process_;
    int port_ = 0;
};

class HttpHelper : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (cvtest::findProgram("/usr/bin/python3").empty()) return;
        dir_ = new cvtest::TempDir();
        cvtest::writeFile(dir_->file("server.py"), kServer);
        server_ = new Server(dir_->file("server.py"));
    }
    static void TearDownTestSuite() {
        delete server_;
        delete dir_;
        server_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override {
        REQUIRE_PEER("/usr/bin/python3");
        ASSERT_NE(server_->port(), 0) << "the test server did not start";
    }
    static std::wstring url(const std::string& path, const std::string& userInfo = {}) {
        std::string u =
            "http://" + userInfo + "127.0.0.1:" + std::to_string(server_->port()) + path;
        return std::wstring(u.begin(), u.end());
    }
    static std::string str(const ZtBuffer& b) {
        return std::string(static_cast<const char*>(b.getData()), b.getLength());
    }

    static cvtest::TempDir* dir_;
    static Server* server_;
};

cvtest::TempDir* HttpHelper::dir_ = nullptr;
Server* HttpHelper::server_ = nullptr;

TEST_F(HttpHelper, GetSendsHeadersAndAppendsReply) {
    ZtBuffer reply;
    reply.assign("old", 3);
    ZtString error(L"stale");
    ASSERT_TRUE(ztHTTPGet(url("/keys?op=get").c_str(), nullptr, nullptr,
                          L"Accept: application/pgp-keys\r\nX-Two: 2", nullptr, reply, error, 0x1))
        << error.toUtf8();
    EXPECT_TRUE(error.isEmpty());
    std::string text = str(reply);
    EXPECT_EQ(text.substr(0, 3), "old");  // what was there stays in front
    EXPECT_EQ(text.back(), '\0');         // flag 0x1
    EXPECT_NE(text.find("METHOD GET\nPATH /keys?op=get\n"), std::string::npos) << text;
    EXPECT_NE(text.find("H Accept: application/pgp-keys\n"), std::string::npos);
    EXPECT_NE(text.find("H X-Two: 2\n"), std::string::npos);
}

TEST_F(HttpHelper, PostSendsBodyWithContentLength) {
    ZtBuffer body;
    body.assign("request\0bytes", 13);
    ZtBuffer reply;
    ZtString error;
    ASSERT_TRUE(ztHTTPPost(url("/tsa").c_str(), nullptr, nullptr,
                           L"Content-Type: application/timestamp-query", nullptr, body, reply,
                           error, 0))
        << error.toUtf8();
    std::string text = str(reply);
    EXPECT_NE(text.find("METHOD POST\n"), std::string::npos);
    EXPECT_NE(text.find("H Content-Length: 13\n"), std::string::npos) << text;
    EXPECT_NE(text.find("H Content-Type: application/timestamp-query\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 13), std::string("request\0bytes", 13));
    // An empty body is a GET.
    ZtBuffer empty;
    ZtBuffer reply2;
    ASSERT_TRUE(
        ztHTTPPost(url("/x").c_str(), nullptr, nullptr, nullptr, nullptr, empty, reply2, error, 0));
    EXPECT_NE(str(reply2).find("METHOD GET\n"), std::string::npos);
}

TEST_F(HttpHelper, AnswersOutside2xxAndEmptyRepliesFail) {
    for (const char* path : {"/status/404", "/status/500", "/status/301", "/empty"}) {
        ZtBuffer reply;
        reply.assign("old", 3);
        ZtString error;
        EXPECT_FALSE(
            ztHTTPGet(url(path).c_str(), nullptr, nullptr, nullptr, nullptr, reply, error, 0x1))
            << path;
        EXPECT_FALSE(error.isEmpty()) << path;
        EXPECT_EQ(str(reply), "old") << path;
    }
    ZtBuffer reply;
    ZtString error;
    ztHTTPGet(url("/status/404").c_str(), nullptr, nullptr, nullptr, nullptr, reply, error, 0);
    EXPECT_NE(error.toUtf8().find("404"), std::string::npos) << error.toUtf8();
}

TEST_F(HttpHelper, CredentialsGoAsBasicAuthAndNeverIntoErrors) {
    ZtBuffer reply;
    ZtString error;
    ASSERT_TRUE(ztHTTPGet(url("/echo", "user:s3cr%65t@").c_str(), nullptr, nullptr, nullptr,
                          nullptr, reply, error, 0));
    // "user:s3cret" in Base64.
    EXPECT_NE(str(reply).find("H Authorization: Basic dXNlcjpzM2NyZXQ=\n"), std::string::npos)
        << str(reply);
    EXPECT_EQ(str(reply).find("s3cr"), std::string::npos);  // not in the request line

    for (const std::wstring& target : {url("/status/401", "user:s3cret@"),
                                       std::wstring(L"http://user:s3cret@127.0.0.1:1/refused"),
                                       std::wstring(L"http://user:s3cret@[::1/bad")}) {
        ZtString failure;
        ZtBuffer nothing;
        EXPECT_FALSE(
            ztHTTPGet(target.c_str(), nullptr, nullptr, nullptr, nullptr, nothing, failure, 0));
        EXPECT_FALSE(failure.isEmpty());
        EXPECT_EQ(failure.toUtf8().find("s3cret"), std::string::npos) << failure.toUtf8();
    }
}

TEST_F(HttpHelper, ServerThatNeverAnswersTimesOut) {
    ZtBuffer reply;
    ZtString error;
    EXPECT_FALSE(
        ztHTTPGet(url("/hang").c_str(), nullptr, nullptr, nullptr, nullptr, reply, error, 0, 1));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(reply.getLength(), 0u);
}

TEST_F(HttpHelper, ProgressCallbackCancels) {
    HttpRequest request;
    std::string u = "http://127.0.0.1:" + std::to_string(server_->port()) + "/slow";
    request.url = u;
    int calls = 0;
    request.progress = [&](u64 received, u64) {
        ++calls;
        return received == 0;  // cancel once the first bytes arrived
    };
    ZtBuffer reply;
    HttpResult result = ztHttpSend(request, reply);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.error.empty());
    EXPECT_GT(calls, 0);
    EXPECT_EQ(reply.getLength(), 0u);
}

TEST_F(HttpHelper, OnlyHttpAndHttpsAreSpoken) {
    ZtBuffer reply;
    ZtString error;
    EXPECT_FALSE(
        ztHTTPGet(L"file:///etc/hostname", nullptr, nullptr, nullptr, nullptr, reply, error, 0));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(reply.getLength(), 0u);
}

TEST_F(HttpHelper, UntrustedCertificateIsRefused) {
    REQUIRE_PEER("openssl");
    std::string cert = dir_->file("cert.pem");
    std::string key = dir_->file("key.pem");
    auto made = cvtest::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                             "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                             "subjectAltName=IP:127.0.0.1"});
    ASSERT_EQ(made.status, 0) << made.err;
    Server tls(dir_->file("server.py"), cert, key);
    ASSERT_NE(tls.port(), 0);
    std::string u = "https://127.0.0.1:" + std::to_string(tls.port()) + "/echo";
    ZtBuffer reply;
    ZtString error;
    EXPECT_FALSE(ztHTTPGet(std::wstring(u.begin(), u.end()).c_str(), nullptr, nullptr, nullptr,
                           nullptr, reply, error, 0, 5));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(reply.getLength(), 0u);
}

std::string secretText(const ZtBuffer& b) {
    return b.isEmpty() ? std::string() : std::string(static_cast<const char*>(b.getData()));
}

TEST(HttpSplitUrl, TakesCredentialsOutOfTheUrl) {
    std::string bare;
    std::string scheme;
    ZtSimpleSecureBuffer user;
    ZtSimpleSecureBuffer password;
    ASSERT_TRUE(ztHttpSplitUrl("HTTPS://us%65r:p%40ss@host:8/p?q=1", bare, scheme, user, password));
    EXPECT_EQ(bare, "https://host:8/p?q=1");
    EXPECT_EQ(scheme, "https");
    EXPECT_EQ(secretText(user), "user");
    EXPECT_EQ(secretText(password), "p@ss");

    ASSERT_TRUE(ztHttpSplitUrl("http://host/x", bare, scheme, user, password));
    EXPECT_EQ(bare, "http://host/x");
    EXPECT_TRUE(user.isEmpty());
    EXPECT_TRUE(password.isEmpty());
    EXPECT_FALSE(ztHttpSplitUrl("http://[::1/bad", bare, scheme, user, password));
    EXPECT_FALSE(ztHttpSplitUrl(nullptr, bare, scheme, user, password));
}

TEST_F(HttpHelper, CredentialsGivenApartFromTheUrl) {
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/echo";
    request.user = "user";
    request.password = "s3cret";
    ZtBuffer reply;
    ASSERT_TRUE(ztHttpSend(request, reply).ok);
    EXPECT_NE(str(reply).find("H Authorization: Basic dXNlcjpzM2NyZXQ=\n"), std::string::npos)
        << str(reply);
}

}  // namespace
