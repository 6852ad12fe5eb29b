// SPDX-License-Identifier: MIT
// A C extension that produces frames, built against an installed velkor
// wheel (tests/wheel/check-wheel): velkor.h from velkor.get_include(), linked
// against velkor.library_path. frames_from_c.produce(threads, frames) starts
// that many C threads, each storing that many frames "c|thread|<t>:<i>"
// through store(), and returns once all have finished.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pthread.h>
#include <stdio.h>
#include <velkor.h>

typedef struct {
  int thread;
  int frames;
} Producer;

static void* produce_frames(void* argument) {
  const Producer* producer = argument;
  char record[64];
  for (int i = 0; i < producer->frames; ++i) {
    const int length = snprintf(record, sizeof record, "c|thread|%d:%d", producer->thread, i);
    store(3, 0, record, (int16_t)length);  // kind 3: a frame
  }
  return NULL;
}

static PyObject* produce(PyObject* self, PyObject* args) {
  (void)self;
  int threads = 0, frames = 0;
  if (!PyArg_ParseTuple(args, "ii", &threads, &frames)) return NULL;
  if (threads < 1 || threads > 64) {
    PyErr_SetString(PyExc_ValueError, "threads: 1 to 64");
    return NULL;
  }
  pthread_t ids[64];
  Producer producers[64];
  int started = 0, failed = 0;
  Py_BEGIN_ALLOW_THREADS;
  for (; started < threads; ++started) {
    producers[started] = (Producer){started, frames};
    if (pthread_create(&ids[started], NULL, produce_frames, &producers[started]) != 0) {
      failed = 1;
      break;
    }
  }
  for (int t = 0; t < started; ++t) pthread_join(ids[t], NULL);
  Py_END_ALLOW_THREADS;
  if (failed) return PyErr_Format(PyExc_OSError, "could not start thread %d", started);
  Py_INCREF(Py_None);
  return Py_None;
}

static PyMethodDef methods[] = {
    {"produce", produce, METH_VARARGS, "produce(threads, frames): store frames from that many C threads"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "frames_from_c", NULL, -1, methods, NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit_frames_from_c(void) { return PyModule_Create(&module); }
