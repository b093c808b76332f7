// Free heap given back while the program waits: once nothing has happened for a while after
// start-up or after the last dictation, the heap's free pages go back to the system
// (platform::return_free_heap).
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace talvo {

class IdleMemory : public QObject {
    Q_OBJECT
  public:
    IdleMemory(std::chrono::milliseconds quiet, QObject* parent);

    // Something happened: the quiet spell starts again.
    void activity();

  private:
    QTimer _timer;
};

}  // namespace talvo
