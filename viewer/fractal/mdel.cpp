// The viewer's one volume. A file of its own, so that a program that names
// no mdel (the exporter) carries neither it nor its point buffer.
#include "fractal/fractal.h"

mandelbrot mdel;
