"""Writes the tiny ONNX models of the enhancement tests into the folder given as the only argument.

Every model takes a float input "image" of shape [1, 3, H, W] (H and W free) and gives one float
output whose every value is a known function of the input:
  conv_d2s_x2.onnx  a 1 x 1 convolution from 3 to 12 channels, then DepthToSpace (block 2, DCR order);
                    conv channel k = (2 dy + dx) * 3 + c holds input channel (c + 2 dy + dx) % 3 times
                    SCALES[k] plus BIASES[k], so pixel (2y + dy, 2x + dx) of output channel c reads it
  resize_x2.onnx, resize_x3.onnx, resize_x4.onnx
                    nearest-neighbour Resize by 2, 3 or 4 (asymmetric coordinates, floor): out[y][x] =
                    in[y / s][x / s]
  wide_x2.onnx      Resize by 2 in height and 3 in width (no single scale)
  int_output.onnx   the input cast to int32 (not a float output)
  endless.onnx      a Loop without end whose body adds the input to itself: it stops only when the run
                    is terminated
The scales and biases are powers of two, so every product is exact in single precision.
"""
import os
import sys

import onnx
from onnx import TensorProto, helper

SCALES = [1.0, 0.5, 2.0, 0.25, 1.0, 0.5, 0.5, 1.0, 2.0, 0.25, 0.125, 1.0]
BIASES = [0.0, 0.25, -0.5, 0.0, 0.125, 0.0, 0.5, -0.25, 0.0, 0.0, 0.0, 0.75]

def image_input():
    return helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, "H", "W"])

def save(graph, folder, name, opset=13):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, name))

def conv_d2s(folder):
    weights = [0.0] * (12 * 3)
    for k in range(12):
        block, c = divmod(k, 3)
        weights[k * 3 + (c + block) % 3] = SCALES[k]
    graph = helper.make_graph(
        [helper.make_node("Conv", ["image", "w", "b"], ["features"]),
         helper.make_node("DepthToSpace", ["features"], ["out"], blocksize=2, mode="DCR")],
        "conv_d2s", [image_input()],
        [helper.make_tensor_value_info("out", TensorProto.FLOAT, [1, 3, None, None])],
        [helper.make_tensor("w", TensorProto.FLOAT, [12, 3, 1, 1], weights),
         helper.make_tensor("b", TensorProto.FLOAT, [12], BIASES)])
    save(graph, folder, "conv_d2s_x2.onnx")

def resize(folder, name, sy, sx):
    graph = helper.make_graph(
        [helper.make_node("Resize", ["image", "", "scales"], ["out"], mode="nearest",
                          coordinate_transformation_mode="asymmetric", nearest_mode="floor")],
        "resize", [image_input()],
        [helper.make_tensor_value_info("out", TensorProto.FLOAT, [1, 3, None, None])],
        [helper.make_tensor("scales", TensorProto.FLOAT, [4], [1.0, 1.0, float(sy), float(sx)])])
    save(graph, folder, name)

def int_output(folder):
    graph = helper.make_graph(
        [helper.make_node("Cast", ["image"], ["out"], to=TensorProto.INT32)],
        "int_output", [image_input()],
        [helper.make_tensor_value_info("out", TensorProto.INT32, [1, 3, None, None])])
    save(graph, folder, "int_output.onnx")

def endless(folder):
    body = helper.make_graph(
        [helper.make_node("Identity", ["cond_in"], ["cond_out"]),
         helper.make_node("Add", ["x_in", "x_in"], ["x_out"])],
        "body",
        [helper.make_tensor_value_info("i", TensorProto.INT64, []),
         helper.make_tensor_value_info("cond_in", TensorProto.BOOL, []),
         helper.make_tensor_value_info("x_in", TensorProto.FLOAT, [1, 3, "H", "W"])],
        [helper.make_tensor_value_info("cond_out", TensorProto.BOOL, []),
         helper.make_tensor_value_info("x_out", TensorProto.FLOAT, [1, 3, "H", "W"])])
    graph = helper.make_graph(
        [helper.make_node("Loop", ["", "keep_going", "image"], ["out"], body=body)],
        "endless", [image_input()],
        [helper.make_tensor_value_info("out", TensorProto.FLOAT, [1, 3, "H", "W"])],
        [helper.make_tensor("keep_going", TensorProto.BOOL, [], [True])])
    save(graph, folder, "endless.onnx")

def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    conv_d2s(folder)
    resize(folder, "resize_x2.onnx", 2, 2)
    resize(folder, "resize_x3.onnx", 3, 3)
    resize(folder, "resize_x4.onnx", 4, 4)
    resize(folder, "wide_x2.onnx", 2, 3)
    int_output(folder)
    endless(folder)

if __name__ == "__main__":
    main()
