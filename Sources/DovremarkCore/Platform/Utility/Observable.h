#pragma once
// Observation of an owner's properties: an observer registers one callback and hears, for each
// change of a property, once before and once after the new value is stored.
//
// `Property` is the owner's enumeration of its observable properties. A Subscription removes
// its callback when it is destroyed. Callbacks run on the owner's thread, in registration order;
// a callback may subscribe or unsubscribe (the change then applies from the next notification).
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace dovremark {

enum class ChangePhase { willChange, didChange };

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ~Subscription() { reset(); }
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    void reset() {
        if (cancel_) std::exchange(cancel_, nullptr)();
    }

private:
    std::function<void()> cancel_;
};

template <class Property>
class Observable {
public:
    using Callback = std::function<void(Property, ChangePhase)>;

    Subscription subscribe(Callback callback) {
        auto id = nextID_++;
        observers_->push_back({id, std::make_shared<Callback>(std::move(callback))});
        std::weak_ptr<std::vector<Slot>> list = observers_;
        return Subscription([list, id] {
            if (auto l = list.lock()) std::erase_if(*l, [id](const Slot& s) { return s.id == id; });
        });
    }

    void willChange(Property p) const { notify(p, ChangePhase::willChange); }
    void didChange(Property p) const { notify(p, ChangePhase::didChange); }

    // Stores `value` in `slot`, notifying around it, unless `equal(slot, value)`.
    template <class T, class Equal = std::equal_to<>>
    bool assign(Property p, T& slot, T value, Equal equal = {}) const {
        if (equal(slot, value)) return false;
        willChange(p);
        slot = std::move(value);
        didChange(p);
        return true;
    }
    // Stores `value` with notifications whatever it is (for properties not compared).
    template <class T>
    void assignAlways(Property p, T& slot, T value) const {
        willChange(p);
        slot = std::move(value);
        didChange(p);
    }
    // Changes a property in place, notifying around the change.
    template <class F>
    void modify(Property p, F&& change) const {
        willChange(p);
        change();
        didChange(p);
    }

private:
    struct Slot {
        std::uint64_t id;
        std::shared_ptr<Callback> callback;
    };
    void notify(Property p, ChangePhase phase) const {
        if (observers_->empty()) return;
        auto snapshot = *observers_;  // callbacks may change the list
        for (const auto& s : snapshot) (*s.callback)(p, phase);
    }
    std::shared_ptr<std::vector<Slot>> observers_ = std::make_shared<std::vector<Slot>>();
    std::uint64_t nextID_ = 1;
};

} // namespace dovremark
