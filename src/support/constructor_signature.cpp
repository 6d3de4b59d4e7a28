// A class's signature as Python's tools read it: its __init__'s, without self.
#include "define.hpp"
#include "names.hpp"

namespace ve {

#if PY_VERSION_HEX >= 0x030D0000
namespace {

// 3.13's inspect binds the __init__ it finds to the class itself, which a method descriptor
// refuses; it asks the class's __signature__ first and takes text there. The text holds only
// while the __init__ found is the one it describes: a subclass with an __init__ of its own gets
// None, and with it inspect's ordinary reading of that __init__.
struct ConstructorSignature {
  PyObject_HEAD
  const PyMethodDef* init;  // the engine's __init__, as its method descriptors hold it
  PyObject* text;  // "(a, b=None)"
};

PyObject* init_name;

PyObject* signature_get(PyObject* self, PyObject* obj, PyObject* owner) {
  auto* s = reinterpret_cast<ConstructorSignature*>(self);
  if (!obj && owner && PyType_Check(owner)) {
    PyObject* init = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(owner), init_name);
    if (init && Py_TYPE(init) == &PyMethodDescr_Type &&
        reinterpret_cast<PyMethodDescrObject*>(init)->d_method == s->init)
      return Py_NewRef(s->text);
  }
  Py_RETURN_NONE;
}

void signature_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  Py_XDECREF(reinterpret_cast<ConstructorSignature*>(self)->text);
  type->tp_free(self);
  Py_DECREF(type);
}

PyType_Slot signature_slots[] = {{Py_tp_descr_get, reinterpret_cast<void*>(signature_get)},
                                 {Py_tp_dealloc, reinterpret_cast<void*>(signature_dealloc)},
                                 {0, nullptr}};
PyType_Spec signature_spec = {"velk_engine._constructor_signature", sizeof(ConstructorSignature), 0,
                              Py_TPFLAGS_DEFAULT, signature_slots};

PyTypeObject* signature_type() {
  static PyTypeObject* type = nullptr;  // kept for the process, made once
  if (!type) {
    init_name = intern("__init__");
    type = reinterpret_cast<PyTypeObject*>(Ref::own(PyType_FromSpec(&signature_spec)).release());
  }
  return type;
}

}  // namespace

void describe_constructor(PyObject* cls, const Sig& init) {
  Ref text = Ref::own(PyUnicode_FromFormat("(%s)", init.params.c_str()));
  PyTypeObject* type = signature_type();
  Ref descr = Ref::own(type->tp_alloc(type, 0));
  auto* s = reinterpret_cast<ConstructorSignature*>(descr.get());
  s->init = &init.def;
  s->text = text.release();
  check(PyObject_SetAttrString(cls, "__signature__", descr));
}
#else
// Up to 3.12 inspect reads the __init__ method descriptor's own text signature.
void describe_constructor(PyObject*, const Sig&) {}
#endif

}  // namespace ve
