/*
 * Passes a one-line message over a local socket: listen() waits for it and runs the callback,
 * while requestReopen() connects, writes it and leaves. The listening side works from signals and
 * needs an event loop; the sending side blocks instead and needs none.
 */
#include "VantorellMenu/AppKit/ReopenChannel.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace vantorell::menu {
namespace {
constexpr char kReopenMessage[] = "reopen\n";
}  // namespace

ReopenChannel::ReopenChannel(QObject* parent) : QObject(parent) {}

std::string ReopenChannel::socketPath(const std::string& home) {
  return home + "/Library/Caches/com.brantova.orvane.menu.reopen";
}

bool ReopenChannel::listen(const std::string& path, std::function<void()> onReopen, std::string* error) {
  onReopen_ = std::move(onReopen);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString name = QString::fromStdString(path);
  // A socket file left behind would make listen() fail because the address is in use.
  QLocalServer::removeServer(name);
  if (!server_->listen(name)) {
    if (error) *error = server_->errorString().toStdString();
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        // A line may arrive in pieces: "reop" waits for more, but over 64 bytes without a line end
        // drops the peer.
        if (!peer->canReadLine()) {
          if (peer->bytesAvailable() > 64) peer->abort();  // not one of ours
          return;
        }
        const bool reopen = peer->readLine(64) == kReopenMessage;
        peer->disconnectFromServer();
        if (reopen && onReopen_) onReopen_();
      });
    }
  });
  return true;
}

bool ReopenChannel::requestReopen(const std::string& path, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(path));
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(kReopenMessage);
  // True means the bytes were written; no reply is read.
  return socket.waitForBytesWritten(timeoutMs);
}

}  // namespace vantorell::menu
