// The commands that a unit window's buttons leave for its exchange thread.
//
// Commands is a plain struct of fields, 0 meaning "nothing pending". The
// window sets fields at any time (Set, Update); the exchange thread reads them
// once per cycle and takes the ones it sends (Take: the value is returned and
// the field cleared in one step). Both sides go through one lock, so a press
// that comes while the thread is sending the same command stays pending for
// the next cycle instead of being lost to the clear that follows the send.
//
//   struct PrioraCommands { int32_t FaultCommand = 0; int32_t ActuatorOnCommand = 0; };
//   TCommandBox<PrioraCommands> Commands;                  // a member of the window
//   Commands.Set(&PrioraCommands::FaultCommand, 1);        // a button
//   switch (Commands.Take(&PrioraCommands::FaultCommand))  // the thread, on the fault tab
#pragma once

#include <mutex>
#include <utility>

namespace karvel {

template <class Commands>
class TCommandBox {
public:
    // A copy of every field.
    Commands Get() const {
        std::lock_guard<std::mutex> g(mx_);
        return c_;
    }
    // Changes several fields as one step.
    template <class F>
    void Update(F&& f) {
        std::lock_guard<std::mutex> g(mx_);
        std::forward<F>(f)(c_);
    }
    template <class T, class V>
    void Set(T Commands::*field, V value) {
        std::lock_guard<std::mutex> g(mx_);
        c_.*field = T(value);
    }
    // The field's value; the field is cleared.
    template <class T>
    T Take(T Commands::*field) {
        std::lock_guard<std::mutex> g(mx_);
        T v = c_.*field;
        c_.*field = T{};
        return v;
    }
    // Every field back to nothing pending.
    void Reset() {
        std::lock_guard<std::mutex> g(mx_);
        c_ = Commands{};
    }

private:
    mutable std::mutex mx_;
    Commands c_{};
};

}  // namespace karvel
