#pragma once

// A counting allocator over malloc and operator new for benchmarks that
// count what a thread allocates: the thread sets svbench::tlsCounting and
// reads svbench::tlsAllocs. Include it in one file of a benchmark program
// only: it defines the allocation functions.

#include <QtGlobal>

#include <cstddef>
#include <new>

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace svbench {
inline thread_local bool tlsCounting = false;
inline thread_local quint64 tlsAllocs = 0;
inline void CountOne()
{
    if (tlsCounting)
        ++tlsAllocs;
}
} // namespace svbench

extern "C" void* malloc(size_t N)
{
    svbench::CountOne();
    return __libc_malloc(N);
}
extern "C" void* calloc(size_t N, size_t S)
{
    svbench::CountOne();
    return __libc_calloc(N, S);
}
extern "C" void* realloc(void* P, size_t N)
{
    svbench::CountOne();
    return __libc_realloc(P, N);
}
extern "C" void free(void* P)
{
    __libc_free(P);
}
void* operator new(size_t N)
{
    svbench::CountOne();
    if (void* p = __libc_malloc(N ? N : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t N)
{
    return operator new(N);
}
void operator delete(void* P) noexcept
{
    __libc_free(P);
}
void operator delete[](void* P) noexcept
{
    __libc_free(P);
}
void operator delete(void* P, size_t) noexcept
{
    __libc_free(P);
}
void operator delete[](void* P, size_t) noexcept
{
    __libc_free(P);
}
