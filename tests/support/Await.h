#pragma once
// Waits for a coroutine in a test, rethrowing what it raised. (QCoro::waitFor never returns
// when the coroutine it waits for raises.)

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace detail {
template <class T>
QCoro::Task<std::optional<T>> Catching(QCoro::Task<T> task, std::exception_ptr* error) {
    try {
        co_return co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
    co_return std::nullopt;
}

inline QCoro::Task<bool> CatchingVoid(QCoro::Task<> task, std::exception_ptr* error) {
    try {
        co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
    co_return true;
}
} // namespace detail

template <class T> T Await(QCoro::Task<T> task) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(detail::CatchingVoid(std::move(task), &error));
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> value = QCoro::waitFor(detail::Catching(std::move(task), &error));
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
}
