// Memory given back while the program waits: once nothing has happened for a while after
// start-up or after the last dictation, the pages the waiting program does not use go back to
// the system (platform::trim_working_set). They come back from the file cache when next used.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace talvo {

class IdleMemory : public QObject {
    Q_OBJECT
  public:
    // `busy` says whether work is under way that trimming would only slow (a meeting that
    // records); then the trim waits for another quiet spell.
    IdleMemory(std::chrono::milliseconds quiet, std::function<bool()> busy, QObject* parent);

    // Something happened: the quiet spell starts again.
    void activity();

  private:
    void trim();

    QTimer _timer;
    std::function<bool()> _busy;
};

}  // namespace talvo
