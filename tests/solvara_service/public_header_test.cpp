// The local server's header is what its callers may rely on: it stands on
// its own, and the server's connections and workings are not in it.
#include "HttpServer.h"

#include <type_traits>

namespace {
template <class T, class = void>
struct is_complete : std::false_type {};
template <class T>
struct is_complete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};
}  // namespace

static_assert(!is_complete<solvara::Connection>::value, "a connection is the server's own");
static_assert(!is_complete<solvara::HttpServerImpl>::value, "the server's workings are its own");
static_assert(!std::is_constructible_v<CClientContext, std::shared_ptr<solvara::Connection>, CHttpServer*>,
              "only the server makes a request's context");
static_assert(std::is_constructible_v<CHttpServer, HWND, u_short, CThirdInterface*, solvara::ServerSettings>);
