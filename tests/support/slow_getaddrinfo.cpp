// Preloaded into a program under test: names ending in ".slow.test" take 15 s
// to fail, as they do when the name server never answers. Other names go to
// the system's resolver unchanged.
#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    static constexpr char kSuffix[] = ".slow.test";
    const std::size_t n = node ? std::strlen(node) : 0, s = sizeof kSuffix - 1;
    if (n >= s && std::strcmp(node + n - s, kSuffix) == 0) {
        ::sleep(15);
        return EAI_AGAIN;
    }
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, res);
}
