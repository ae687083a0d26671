#pragma once
// A vector with value semantics whose storage is shared between copies until one of them
// is changed (copy on write). Copying a CowVector costs one reference count; the first
// change of a shared copy copies the elements once. Elements are never shared mutably.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <vector>

namespace dovremark {

template <class T>
class CowVector {
public:
    using value_type = T;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = const_iterator;
    using size_type = std::size_t;

    CowVector() = default;
    CowVector(std::initializer_list<T> items) : CowVector(std::vector<T>(items)) {}
    CowVector(std::vector<T> items)  // NOLINT(google-explicit-constructor): a vector is a value
        : storage_(items.empty() ? nullptr : std::make_shared<std::vector<T>>(std::move(items))) {}
    template <class It>
    CowVector(It first, It last) : CowVector(std::vector<T>(first, last)) {}

    const std::vector<T>& vector() const { return storage_ ? *storage_ : emptyVector(); }
    operator const std::vector<T>&() const { return vector(); }  // NOLINT

    size_type size() const { return storage_ ? storage_->size() : 0; }
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return vector().begin(); }
    const_iterator end() const { return vector().end(); }
    const T& operator[](size_type i) const { return vector()[i]; }
    const T& front() const { return vector().front(); }
    const T& back() const { return vector().back(); }

    // The element, shared with this vector's storage instead of copied. While the pointer lives
    // the storage counts as shared, so a change of any vector that holds it copies first and
    // the element never changes under the pointer.
    std::shared_ptr<const T> sharedElement(size_type i) const {
        if (i >= size()) throw std::out_of_range("CowVector::sharedElement");
        return std::shared_ptr<const T>(storage_, &(*storage_)[i]);
    }

    // Mutable access: unshares the storage first. Keep the reference only while no copy is made.
    std::vector<T>& mutate() {
        if (!storage_) {
            storage_ = std::make_shared<std::vector<T>>();
        } else if (storage_.use_count() > 1) {
            storage_ = std::make_shared<std::vector<T>>(*storage_);
        }
        return *storage_;
    }
    // Mutable access to one element, checked like std::vector::at (throws std::out_of_range);
    // unshares only for a valid index.
    T& mutableAt(size_type i) {
        if (i >= size()) throw std::out_of_range("CowVector::mutableAt");
        return mutate()[i];
    }
    void push_back(T value) { mutate().push_back(std::move(value)); }
    void insert(size_type index, T value) {
        auto& v = mutate();
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
    }
    void erase(size_type index) {
        auto& v = mutate();
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(index));
    }
    void clear() { storage_.reset(); }

    // True when both share one storage (then they are certainly equal).
    bool sharesStorageWith(const CowVector& other) const { return storage_ == other.storage_; }

    friend bool operator==(const CowVector& a, const CowVector& b) {
        if (a.storage_ == b.storage_) return true;
        return a.vector() == b.vector();
    }

private:
    static const std::vector<T>& emptyVector() {
        static const std::vector<T> none;
        return none;
    }
    std::shared_ptr<std::vector<T>> storage_;
};

} // namespace dovremark
