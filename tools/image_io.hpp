#pragma once
// Between the painter's QImage and OpenCV: conversion, writing, and the felt measure of the
// reader's table detection.

#include <QImage>
#include <opencv2/core.hpp>

#include <string>

namespace feltwise::tools {

// A painted image as an 8-bit BGR matrix (a copy).
cv::Mat to_bgr(const QImage& image);

// Writes PNG, or JPEG of the given quality when jpeg_quality > 0; fails with RuntimeError.
void write_image(const cv::Mat& bgr, const std::string& path, int jpeg_quality = 0);

// "shot.png" -> "shot.json" (the extension replaced, or added when there is none).
std::string truth_path(const std::string& image_path);

// The felt mask of the reader's table detection (the union of its six HSV ranges).
cv::Mat felt_mask(const cv::Mat& bgr);

// Share of the image's pixels inside the felt mask.
double felt_share(const cv::Mat& bgr);

} // namespace feltwise::tools
