#pragma once
// What the requests of one process share. TLS sessions and name look-ups are shared between threads, so a
// second connection to a host resumes its session; open connections stay with the curl handle that made
// them, which passes from client to client but is used by one thread at a time (curl does not support
// connections shared between threads at once). The proxy is decided once per origin, and the user's proxy
// settings (with their automatic detection) once per process. Every time-out, cap and redirect rule stays
// the request's own.

#include <curl/curl.h>

#include <chrono>
#include <string_view>

#include "net/proxy_choice.h"

namespace korvale::net {

// The process's shared name look-ups and TLS sessions, made on first use and kept until the process ends; null when they cannot be
// made (requests then go without sharing).
CURLSH* session_share();

// The proxy for the URL's origin: decided, and logged, on the first request to that origin; the same answer
// for every later one. The time-out bounds the configuration script's steps of that first decision.
ProxyChoice session_proxy(std::string_view url, std::chrono::milliseconds time_out);

// Starts reading the user's proxy settings, and the automatic detection they may ask for, on a thread of
// their own, so that the first request finds them done. Later calls do nothing.
void start_proxy_setup();

}  // namespace korvale::net
