#include "RecordWriter.h"

#include "Failure.h"

#include <QMetaObject>

#include <algorithm>

namespace {
// How long the end of a run waits for a disk that refuses its records: they
// are still on disk in their last state that was written, and the next run
// finds its work from there.
constexpr std::chrono::seconds kShutdownGrace{5};
} // namespace

RecordWriter::RecordWriter(std::chrono::milliseconds retryPause, QObject* parent)
    : QObject(parent)
    , retryPause_(retryPause)
    , thread_([this] { run(); }) {}

RecordWriter::~RecordWriter() {
    flush(kShutdownGrace);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void RecordWriter::enqueue(const QString& key, Step step, Order order) {
    {
        std::lock_guard lock(mutex_);
        if (!key.isEmpty()) {
            for (auto it = items_.begin() + (frontBegun_ ? 1 : 0); it != items_.end(); ++it)
                if (it->key == key && !it->then) {
                    it->step = std::move(step);
                    return;
                }
        }
        items_.push_back({key, std::move(step), {}, order});
    }
    wake_.notify_all();
}

void RecordWriter::afterWrites(std::function<void()> then) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back({QString(), {}, std::move(then)});
    }
    wake_.notify_all();
}

bool RecordWriter::flush(std::chrono::milliseconds atMost) {
    std::unique_lock lock(mutex_);
    return emptied_.wait_for(lock, atMost, [this] { return items_.empty(); });
}

bool RecordWriter::isFailing() const {
    std::lock_guard lock(mutex_);
    return failing_;
}

// Moves the failing front step behind the others (or drops it where a newer
// step of its key waits already); false when nothing else waits, so that the
// pause before the next try still comes.
bool RecordWriter::standAside() {
    if (items_.size() < 2)
        return false;
    Item failed = std::move(items_.front());
    items_.pop_front();
    const auto newer =
        failed.key.isEmpty() ? items_.end()
                             : std::find_if(items_.begin(), items_.end(), [&](const Item& item) {
                                   return item.key == failed.key && !item.then;
                               });
    if (newer == items_.end())
        items_.push_back(std::move(failed));
    else
        newer->failed = true; // the run stays failing until the newer one is written
    return true;
}

void RecordWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !items_.empty(); });
        if (items_.empty()) // stopping, and nothing left
            return;
        Item& front = items_.front();
        if (front.then) {
            QMetaObject::invokeMethod(this, std::move(front.then), Qt::QueuedConnection);
            items_.pop_front();
            if (items_.empty())
                emptied_.notify_all();
            continue;
        }
        frontBegun_ = true;
        Step step = front.step;
        lock.unlock();
        QString failure;
        try {
            step();
        } catch (...) {
            failure = FailureText(std::current_exception());
        }
        lock.lock();
        frontBegun_ = false;
        if (failure.isEmpty()) {
            items_.pop_front();
            // A step that stood aside and fails still keeps the run failing.
            const bool stillFailing = std::any_of(items_.begin(), items_.end(),
                                                  [](const Item& item) { return item.failed; });
            if (!stillFailing && std::exchange(failing_, false))
                QMetaObject::invokeMethod(this, &RecordWriter::writesResumed, Qt::QueuedConnection);
            if (items_.empty())
                emptied_.notify_all();
            continue;
        }
        items_.front().failed = true;
        if (!std::exchange(failing_, true))
            QMetaObject::invokeMethod(
                this, [this, failure] { emit writeFailed(failure); }, Qt::QueuedConnection);
        if (front.order == Order::MayStandAside && standAside())
            continue;
        // Tried again after the pause, or at once when the run ends (it
        // waits a little for the disk then, see the destructor).
        wake_.wait_for(lock, retryPause_, [this] { return stopping_; });
        if (stopping_)
            return;
    }
}
