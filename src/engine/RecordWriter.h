#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Writes the records on a thread of its own, so that a slow disk (a sync
// that takes a second, a full disk) never holds the tick or the window.
//
// Steps run one at a time in the order they were given: what reaches the disk
// is always a state the program was in. A step that fails (it throws) is tried
// again after a pause, and every step behind it waits for it; the first
// failure of a run of them is reported once, and so is the write that ends it.
// Nothing is dropped because the disk was full for a while: the records stay
// in memory, and their writes reach the disk when space returns.
class RecordWriter : public QObject {
    Q_OBJECT
public:
    using Step = std::function<void()>;

    explicit RecordWriter(std::chrono::milliseconds retryPause = std::chrono::seconds(5),
                          QObject* parent = nullptr);
    // Finishes what is queued for as long as the disk takes it (a failing
    // disk is given a few seconds), then stops the thread.
    ~RecordWriter() override;

    // Whether a step that fails holds back the steps behind it. A record
    // must reach the disk in its order; a file of its own beside the records
    // (what reached the server) must not keep every record from the disk.
    enum class Order { Kept, MayStandAside };

    // Queues a step. A step with the same key that has not begun yet is
    // replaced by this one in its place in the line: only a record's newest
    // state needs writing. An empty key replaces nothing. A failing step
    // that may stand aside goes to the back of the line and is tried again
    // once the steps before it are done.
    void enqueue(const QString& key, Step step, Order order = Order::Kept);
    // Runs `then` on this object's thread once every step queued before it
    // has reached the disk: for an action that must not come before them.
    void afterWrites(std::function<void()> then);
    // Waits, blocking, until every queued step is done or `atMost` passed.
    // Returns whether the queue emptied. For start-up and shutdown only.
    bool flush(std::chrono::milliseconds atMost);
    // Whether a step failed and waits to be tried again.
    bool isFailing() const;

signals:
    // The first failure of a run of them, with the reason.
    void writeFailed(const QString& text);
    // The failing step reached the disk after all.
    void writesResumed();

private:
    struct Item {
        QString key;
        Step step;
        std::function<void()> then; // posted to this object's thread when reached
        Order order = Order::Kept;
        bool failed = false; // its last try failed
    };

    void run();
    bool standAside();

    const std::chrono::milliseconds retryPause_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;    // a new item, or the end
    std::condition_variable emptied_; // the queue ran dry
    std::deque<Item> items_;
    bool frontBegun_ = false; // the front item is being written: not to be replaced
    bool failing_ = false;
    bool stopping_ = false;
    std::thread thread_;
};
