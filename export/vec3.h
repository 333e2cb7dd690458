// Points and vectors of three coordinates, for the cell triangulation
// (whole numbers) and the level set's distances (floats).
#pragma once

template <class T> struct vec3 { T x, y, z; };

template <class T> vec3<T> operator-(vec3<T> a, vec3<T> b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
template <class T> T dot(vec3<T> a, vec3<T> b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
template <class T> vec3<T> cross(vec3<T> a, vec3<T> b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
