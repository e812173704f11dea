#define _GNU_SOURCE
#include <netdb.h>
#include <unistd.h>
#include <string.h>
#include <dlfcn.h>
// Stands in for a DNS server that does not answer: every lookup of *.invalid takes 8 s.
int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
  if (node && strstr(node, ".invalid")) { sleep(8); return EAI_AGAIN; }
  int (*real)(const char*, const char*, const struct addrinfo*, struct addrinfo**) = dlsym(RTLD_NEXT, "getaddrinfo");
  return real(node, service, hints, res);
}
