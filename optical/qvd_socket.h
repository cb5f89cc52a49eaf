// Where the drive service listens and how one request travels: the socket
// lives in the user's runtime folder ($XDG_RUNTIME_DIR/quarnell-qvd.sock), or
// in /tmp/quarnell-UID/qvd.sock, a 0700 folder that must be a real folder of
// this user. The service is started from beside the running program (or from
// $QUARNELL_QVDD) when nothing answers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "optical/qvd_protocol.h"

// Time a peer may take to send or take a whole request or answer.
inline constexpr int kQvdIoTimeoutMs = 5000;
// Time a freshly started service has to begin listening.
inline constexpr int kQvdStartTimeoutMs = 5000;

// The folder of the socket, made (0700) when it is the /tmp one; empty with
// the reason when it is missing, not a folder, a link, someone else's, or
// open to others.
std::string QvdRuntimeFolder(std::string& problem);
// The socket's path in that folder; empty with the reason.
std::string QvdSocketPath(std::string& problem);

// A connected socket, or -errno.
int QvdConnect(const std::string& socketPath);
// Starts the service and waits until it answers on the socket; false with
// the reason.
bool QvdStartService(const std::string& socketPath, std::string& problem);

// Sends a whole buffer or reads exactly size bytes within the time-out.
bool QvdSendAll(int fd, std::span<const uint8_t> bytes);
bool QvdReadAll(int fd, uint8_t* out, size_t size);
// Applies kQvdIoTimeoutMs to both directions of a socket.
void QvdSetTimeouts(int fd);

// One request on a fresh connection. False when the service cannot be
// reached or answers badly (status then an errno value); true with the
// service's status and output otherwise.
bool QvdExchange(const std::string& socketPath, QvdRequestKind kind, std::span<const uint8_t> input,
                 uint32_t outputCapacity, QvdAnswer& answer);
