#pragma once
// Exceptions of the settings framework and the keyed collection that keeps
// the children of a composite setting.
//
// The exceptions mark programming errors (an undeclared key, a duplicate key,
// a wrong-type access). They are thrown and caught by value; the message is
// built once from a per-code template whose "%s" places take the text
// arguments, each cut to its first 259 characters.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class CTarnException {
public:
    CTarnException() = default;
    CTarnException(const CTarnException&) = default;
    CTarnException& operator=(const CTarnException&) = default;
    virtual ~CTarnException() = default;

    std::int32_t GetCode() const noexcept { return m_code; }
    const std::string& GetMessage() const noexcept { return m_message; }

    // Longest piece of an argument that goes into a message.
    static constexpr std::size_t kMaxArgumentLength = 259;

    // Fills a template: each "%s" takes the next argument (cut to
    // kMaxArgumentLength); missing arguments leave an empty text.
    static std::string ComposeMessage(std::string_view tmpl, std::initializer_list<std::string_view> args);

protected:
    CTarnException(std::int32_t code, std::string message) : m_code(code), m_message(std::move(message)) {}

    std::int32_t m_code = 0;
    std::string m_message;
};

class CTarnCollectionException : public CTarnException {
public:
    enum : std::int32_t {
        KeyNotFound = 10,
        IndexOutOfRange = 11,
        DuplicateKey = 12,
        IndexWithoutEntry = 13,
        UnknownKeyType = 14,
    };
    // The template of a code; empty for a code without one.
    static std::string_view Template(std::int32_t code) noexcept;

    explicit CTarnCollectionException(std::int32_t code, std::initializer_list<std::string_view> args = {})
        : CTarnException(code, ComposeMessage(Template(code), args))
    {}
};

class CTarnSettingException : public CTarnException {
public:
    enum : std::int32_t {
        IllegalAccess = 30,
        CannotOpenFile = 31,
        ParentNotComposite = 32,
    };
    static std::string_view Template(std::int32_t code) noexcept;

    explicit CTarnSettingException(std::int32_t code, std::initializer_list<std::string_view> args = {})
        : CTarnException(code, ComposeMessage(Template(code), args))
    {}
};

// Owned items by name, plus their 0-based insertion index. Names compare
// case-sensitively; items are never removed, so indices have no gaps.
template <class T>
class CTarnCollection {
public:
    CTarnCollection() = default;
    CTarnCollection(const CTarnCollection&) = delete;
    CTarnCollection& operator=(const CTarnCollection&) = delete;
    virtual ~CTarnCollection() = default;  // deletes every item once

    // Takes ownership of `item` under `name` and the next index. A name that
    // is already present throws code 12; the item is then NOT taken over.
    // Nor is it when memory runs out: every allocation happens before the
    // collection owns the item, so an exception never deletes it here.
    void Add(const std::string& name, T* item)
    {
        if (m_items.find(name) != m_items.end())
            throw CTarnCollectionException(CTarnCollectionException::DuplicateKey, {name});
        // Room grows by doubling: a settings tree adds tens of thousands of
        // items, one at a time.
        if (m_order.size() == m_order.capacity())
            m_order.reserve(std::max<std::size_t>(4, 2 * m_order.capacity()));
        const auto slot = m_items.try_emplace(name).first;
        slot->second.reset(item);
        m_order.push_back(item);  // capacity reserved: cannot throw
    }

    // The item stored under `name`; code 10 when there is none.
    T* Lookup(const std::string& name) const
    {
        auto it = m_items.find(name);
        if (it == m_items.end())
            throw CTarnCollectionException(CTarnCollectionException::KeyNotFound, {name});
        return it->second.get();
    }
    // Like Lookup, but nullptr instead of an exception.
    T* Find(const std::string& name) const
    {
        auto it = m_items.find(name);
        return it == m_items.end() ? nullptr : it->second.get();
    }

    // The item with insertion index `index`: code 11 with the index for an
    // index not below the count, code 13 for a negative index.
    T* GetAt(std::int32_t index) const
    {
        if (index >= GetCount())
            throw CTarnCollectionException(CTarnCollectionException::IndexOutOfRange, {std::to_string(index)});
        if (index < 0)
            throw CTarnCollectionException(CTarnCollectionException::IndexWithoutEntry);
        return m_order[static_cast<std::size_t>(index)];
    }

    std::int32_t GetCount() const noexcept { return static_cast<std::int32_t>(m_order.size()); }

private:
    std::unordered_map<std::string, std::unique_ptr<T>> m_items;
    std::vector<T*> m_order;  // the items of m_items in insertion order
};
