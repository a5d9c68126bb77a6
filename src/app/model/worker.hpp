#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace brimvale {

// The answer of one job on a worker thread, to be awaited by a coroutine on the main thread. The
// coroutine always resumes later from the main thread's event loop, never inside the call that
// awaits, even when the job has already ended: an operation returns before any answer applies.
template <typename T>
class WorkerAnswer {
  public:
    explicit WorkerAnswer(QFuture<T> future) : future_(std::move(future)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> coroutine) {
        auto* watcher = new QFutureWatcher<T>();
        QObject::connect(watcher, &QFutureWatcherBase::finished, [watcher, coroutine] {
            watcher->deleteLater();
            coroutine.resume();
        });
        watcher->setFuture(future_);
    }
    // Rethrows what the job threw.
    T await_resume() {
        if constexpr (std::is_void_v<T>)
            future_.waitForFinished();
        else
            return future_.takeResult();
    }

  private:
    QFuture<T> future_;
};

// The model's own threads for engine calls. Three at least: a cancelled scan may still be
// running while the next one starts, with another job beside them. With one thread, the jobs run
// one after the other in the order they were started (the stores' lane).
class Worker {
  public:
    static constexpr int threads = 4;

    explicit Worker(int count = threads) { pool_.setMaxThreadCount(count); }
    ~Worker() { pool_.waitForDone(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs `job` on one of the threads; `co_await` the answer on the main thread. Name the answer
    // first (`auto answer = worker.run(job); auto value = co_await answer;`): g++ 12 destroys
    // temporaries of a co_await expression twice, and the job's captures are such temporaries.
    template <typename F>
    auto run(F job) -> WorkerAnswer<std::invoke_result_t<F&>> {
        using R = std::invoke_result_t<F&>;
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        pool_.start([promise, job = std::move(job)]() mutable {
            try {
                if constexpr (std::is_void_v<R>)
                    job();
                else
                    promise->addResult(job());
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return WorkerAnswer<R>(std::move(future));
    }

    // Until every job started has ended.
    void waitForDone() { pool_.waitForDone(); }

  private:
    QThreadPool pool_;
};

}  // namespace brimvale
