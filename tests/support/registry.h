// The live objects of one kind on the calling thread. Host procedures get
// only a plain value back from the filter (a context, a parameter); looking
// it up here first means a wrong value is reported, not dereferenced.
#pragma once

#include <algorithm>
#include <vector>

namespace pcxflt::test {

template <typename T>
class Registry {
  public:
    static void Add(T* object) { Live().push_back(object); }
    static void Remove(T* object) { std::erase(Live(), object); }
    // The live object for which match(object) holds, or null.
    template <typename Match>
    static T* Find(Match match) {
        auto& live = Live();
        auto it = std::find_if(live.begin(), live.end(), match);
        return it == live.end() ? nullptr : *it;
    }

  private:
    static std::vector<T*>& Live() {
        thread_local std::vector<T*> live;
        return live;
    }
};

}  // namespace pcxflt::test
