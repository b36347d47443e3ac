#pragma once
// A value with a run-time borrow check: any number of readers or one writer
// at a time. Shared state of the user interface sits in such cells so that a
// handler that re-enters while another borrow is open is caught at once
// instead of reading half-changed data; a conflicting borrow is an internal
// invariant failure and ends the process.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace ui {

template <typename T>
class Cell {
public:
    Cell() = default;
    explicit Cell(T value) : value_(std::move(value)) {}
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;

    class Shared {
    public:
        explicit Shared(const Cell& c) : cell_(&c) {
            if (c.state_ < 0) fail("gemeinsamer Zugriff während exklusivem Zugriff");
            ++c.state_;
        }
        Shared(Shared&& o) noexcept : cell_(std::exchange(o.cell_, nullptr)) {}
        Shared(const Shared&) = delete;
        ~Shared() {
            if (cell_) --cell_->state_;
        }
        const T& operator*() const { return cell_->value_; }
        const T* operator->() const { return &cell_->value_; }

    private:
        const Cell* cell_;
    };

    class Exclusive {
    public:
        explicit Exclusive(Cell& c) : cell_(&c) {
            if (c.state_ != 0) fail("exklusiver Zugriff während eines anderen Zugriffs");
            c.state_ = -1;
            ++c.writes_;
        }
        Exclusive(Exclusive&& o) noexcept : cell_(std::exchange(o.cell_, nullptr)) {}
        Exclusive(const Exclusive&) = delete;
        ~Exclusive() {
            if (cell_) cell_->state_ = 0;
        }
        T& operator*() const { return cell_->value_; }
        T* operator->() const { return &cell_->value_; }

    private:
        Cell* cell_;
    };

    Shared borrow() const { return Shared(*this); }
    Exclusive borrow_mut() { return Exclusive(*this); }

    // Copies the value under a short shared borrow.
    T get() const { return *borrow(); }
    void set(T value) { *borrow_mut() = std::move(value); }
    T take() { return std::exchange(*borrow_mut(), T{}); }

    bool borrowed_mut() const { return state_ < 0; }
    // How many exclusive borrows have begun: a value derived from the cell's
    // value is current while this count is what it was when it was derived.
    std::uint64_t writes() const { return writes_; }

private:
    [[noreturn]] static void fail(const char* what) {
        std::fprintf(stderr, "Interner Fehler: %s\n", what);
        std::abort();
    }

    T value_{};
    mutable int state_ = 0;  // readers > 0, writer -1
    std::uint64_t writes_ = 0;
};

}  // namespace ui
