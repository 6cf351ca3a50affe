// tobrix serve: every stream live in a browser, as Motion JPEG, with its
// figures and buttons that grab a PNG and record the stream to AVI, until
// Ctrl-C.
#include <httplib.h>
#include <tobrix.h>

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "json_text.h"
#include "library_session.h"
#include "live_view.h"
#include "mjpeg_viewer.h"
#include "serve_access.h"
#include "serve_page.h"
#include "stream_source.h"

namespace {

constexpr const char* kHelp =
    "usage: tobrix serve STREAM... [--port P] [--listen ADDR [--token T]] [--out DIR]\n"
    "Shows every stream live in a web browser: a page with a picture of each,\n"
    "its size, rate, frames delivered and dropped, and buttons that grab a\n"
    "PNG and start or stop recording the stream to an MJPG AVI file.\n"
    "streams (up to 32, in any mix), as record takes them:\n"
    "  --device N      video input device N (see tobrix devices)\n"
    "  --file PATH     any media file, through the filter graph\n"
    "  --avi PATH      an AVI file, read frame by frame\n"
    "options:\n"
    "  --port P        the port (default 8080; 0: any free one)\n"
    "  --listen ADDR   the address to listen on (default 127.0.0.1), with a\n"
    "                  token: made up and printed when none is given\n"
    "  --token T       the token every request must carry, as ?token=T or an\n"
    "                  \"Authorization: Bearer T\" header\n"
    "  --out DIR       the folder for pictures and recordings (default: .)\n"
    "It prints the page's address. GET /status.json gives the figures,\n"
    "/stream/N.mjpg stream N alone and /streams.mjpg all of them (parts named\n"
    "by X-Stream); POST /grab/N and /record/N/start|stop act. Ctrl-C stops it,\n"
    "completing the recordings.\n";

constexpr int kDefaultPort = 8080;
constexpr const char* kLoopback = "127.0.0.1";
// Each viewer holds a server thread while it watches.
constexpr size_t kServerThreads = 64;

struct ServeOptions {
  std::vector<StreamRequest> streams;
  int port = kDefaultPort;
  std::string listen = kLoopback;
  std::string token;
  std::string out = ".";
};

int ReadOptions(Arguments& arguments, ServeOptions* options) {
  bool listenGiven = false;
  while (!arguments.Done()) {
    const std::string option = arguments.Next();
    int status = kExitOk;
    if (TakeStreamOption(option, arguments, &options->streams, &status)) {
      if (status != kExitOk) return status;
      continue;
    }
    if (option != "--port" && option != "--listen" && option != "--token" && option != "--out")
      return UnknownOption("serve", option);
    std::string value;
    if (!arguments.Value(option, &value)) return kExitUsage;
    if (option == "--port") {
      int64_t port = 0;
      if (!ParseInteger(option, value, 0, 65535, &port)) return kExitUsage;
      options->port = static_cast<int>(port);
    } else if (option == "--listen") {
      options->listen = value;
      listenGiven = true;
    } else if (option == "--token") {
      if (value.empty()) return Fail(kExitUsage, "--token needs a token that is not empty");
      options->token = value;
    } else {
      options->out = value;
    }
  }
  if (listenGiven && options->token.empty()) {
    options->token = ServeAccess::NewToken();
    std::printf("made up the token %s for %s\n", options->token.c_str(), options->listen.c_str());
  }
  return kExitOk;
}

std::string StatusJson(const std::vector<std::unique_ptr<LiveView>>& views) {
  std::string json = "{\"streams\": [";
  for (size_t i = 0; i < views.size(); ++i) {
    const OpenStream& stream = views[i]->stream();
    const ViewFigures figures = views[i]->Figures();
    char numbers[256];
    std::snprintf(numbers, sizeof numbers,
                  "\"width\": %d, \"height\": %d, \"rate\": %.6g, \"measured_rate\": %.3f, \"delivered\": %lld, "
                  "\"dropped\": %lld, \"encoded\": %lld, ",
                  stream.width, stream.height, stream.rate.Value(), figures.measuredRate,
                  static_cast<long long>(figures.delivered), static_cast<long long>(figures.dropped),
                  static_cast<long long>(figures.encoded));
    json += std::string(i ? ", " : "") + "{\"id\": " + std::to_string(stream.iSource) +
            ", \"name\": " + JsonQuoted(stream.label) + ", " + numbers +
            "\"state\": " + JsonQuoted(figures.state) + ", \"recording\": " +
            (figures.recording.empty() ? std::string("null")
                                       : "{\"file\": " + JsonQuoted(figures.recording) +
                                             ", \"frames\": " + std::to_string(figures.recorded) + "}") +
            ", \"last_file\": " + JsonQuoted(figures.lastFile) + ", \"note\": " + JsonQuoted(figures.note) + "}";
  }
  return json + "]}\n";
}

void Answer(httplib::Response& response, bool done, const std::string& file, const std::string& note) {
  response.status = done ? 200 : 409;
  response.set_content(done ? "{\"file\": " + JsonQuoted(file) + ", \"note\": " + JsonQuoted(note) + "}\n"
                            : "{\"error\": " + JsonQuoted(note) + "}\n",
                       "application/json");
}

class Server {
 public:
  Server(std::vector<std::unique_ptr<LiveView>>& views, const std::string& token)
      : views_(views), access_(token, 0) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      std::string why;
      const int refusal = access_.Refusal(request, &why);
      if (refusal == 0) return httplib::Server::HandlerResponse::Unhandled;
      response.status = refusal;
      response.set_content("{\"error\": " + JsonQuoted(why) + "}\n", "application/json");
      return httplib::Server::HandlerResponse::Handled;
    });
    server_.Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_header("Cache-Control", "no-store");
      response.set_content(kServePage, "text/html; charset=utf-8");
    });
    server_.Get("/status.json", [this](const httplib::Request&, httplib::Response& response) {
      response.set_header("Cache-Control", "no-store");
      response.set_content(StatusJson(views_), "application/json");
    });
    server_.Get("/streams.mjpg", [this](const httplib::Request&, httplib::Response& response) {
      std::vector<LiveView*> all;
      for (auto& view : views_) all.push_back(view.get());
      Watch(std::move(all), response);
    });
    server_.Get(R"(/stream/(\d+)\.mjpg)", [this](const httplib::Request& request, httplib::Response& response) {
      if (LiveView* view = Find(request, response)) Watch({view}, response);
    });
    server_.Post(R"(/grab/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
      LiveView* view = Find(request, response);
      if (!view) return;
      std::string result;
      int64_t frame = 0;
      const bool done = view->Grab(&result, &frame);
      Answer(response, done, result, done ? "frame " + std::to_string(frame) + " grabbed into " + result : result);
      if (done) response.set_header("X-Frame", std::to_string(frame));
    });
    server_.Post(R"(/record/(\d+)/(start|stop))", [this](const httplib::Request& request,
                                                         httplib::Response& response) {
      LiveView* view = Find(request, response);
      if (!view) return;
      std::string result;
      const bool start = request.matches[2] == "start";
      const bool done = start ? view->StartRecording(&result) : view->StopRecording(&result);
      Answer(response, done, result, done ? (start ? "recording into " : "recorded ") + result : result);
    });
  }

  // Binds the address: the port bound, or -1.
  int Bind(const std::string& address, int port) {
    if (port == 0) return server_.bind_to_any_port(address);
    return server_.bind_to_port(address, port) ? port : -1;
  }
  void SetPort(int port) { access_.SetPort(port); }
  bool Listen() { return server_.listen_after_bind(); }
  void Stop() { server_.stop(); }

 private:
  LiveView* Find(const httplib::Request& request, httplib::Response& response) {
    const std::string number = request.matches[1];
    for (auto& view : views_)
      if (std::to_string(view->stream().iSource) == number) return view.get();
    response.status = 404;
    response.set_content("{\"error\": \"no stream " + number + "\"}\n", "application/json");
    return nullptr;
  }

  static void Watch(std::vector<LiveView*> views, httplib::Response& response) {
    auto viewer = std::make_shared<MjpegViewer>(std::move(views));
    response.set_header("Cache-Control", "no-store");
    response.set_content_provider(MjpegViewer::kContentType, [viewer](size_t, httplib::DataSink& sink) {
      return viewer->SendNext(sink.write);
    });
  }

  std::vector<std::unique_ptr<LiveView>>& views_;
  ServeAccess access_;
  httplib::Server server_;
};

}  // namespace

int RunServe(Arguments& arguments) {
  if (arguments.WantsHelp()) return PrintHelp(kHelp);
  ServeOptions options;
  if (const int status = ReadOptions(arguments, &options); status != kExitOk) return status;
  if (const int status = WritableFolder(options.out); status != kExitOk) return status;

  // Ctrl-C and a stop are read from a signalfd by this thread; every thread
  // started from here on leaves them to it.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  const int signals = signalfd(-1, &stops, SFD_CLOEXEC);
  const int serverEnded = eventfd(0, EFD_CLOEXEC);
  const auto closeEvents = [&] {
    close(signals);
    close(serverEnded);
  };
  if (signals < 0 || serverEnded < 0) {
    closeEvents();
    return Fail(kExitFailed, "cannot wait for Ctrl-C");
  }

  int status = kExitOk;
  {
    LibrarySession library;
    std::vector<OpenStream> streams;
    std::vector<std::unique_ptr<LiveView>> views;
    if (!library.Started()) status = Fail(kExitFailed, "the library did not start");
    if (status == kExitOk) status = SetUpStreams(options.streams, &streams);
    if (status == kExitOk) {
      for (const OpenStream& stream : streams) views.push_back(std::make_unique<LiveView>(stream, options.out));
      if (!PlayVideo()) status = Fail(kExitFailed, "the streams did not play");
    }
    for (auto& view : views)
      if (status == kExitOk && !view->Start()) status = kExitNoCodec;
    if (status == kExitOk) {
      Server server(views, options.token);
      const int port = server.Bind(options.listen, options.port);
      if (port < 0) {
        status = Fail(kExitFailed, "cannot listen on " + options.listen + ":" + std::to_string(options.port));
      } else {
        server.SetPort(port);
        const std::string host = options.listen.find(':') != std::string::npos ? "[" + options.listen + "]" : options.listen;
        std::printf("serving %zu stream%s at http://%s:%d/%s\n", views.size(), views.size() == 1 ? "" : "s",
                    host.c_str(), port, options.token.empty() ? "" : ("?token=" + options.token).c_str());
        std::fflush(stdout);
        std::thread listening([&] {
          if (!server.Listen()) Fail(kExitFailed, "the server stopped listening");
          const uint64_t one = 1;
          if (write(serverEnded, &one, sizeof one) < 0) std::perror("tobrix: eventfd");
        });
        pollfd events[2] = {{signals, POLLIN, 0}, {serverEnded, POLLIN, 0}};
        while (poll(events, 2, -1) < 0 && errno == EINTR) {
        }
        const bool interrupted = (events[0].revents & POLLIN) != 0;
        // The viewers let go first: the server's threads wait for them.
        for (auto& view : views) view->Stop();
        server.Stop();
        listening.join();
        if (!interrupted) status = kExitFailed;
        std::printf("%s\n", interrupted ? "stopped" : "the server stopped");
      }
    }
    for (auto& view : views) view->Stop();
    if (!StopStreams() && status == kExitOk) status = Fail(kExitFailed, "the streams did not stop");
  }
  closeEvents();
  return status;
}
