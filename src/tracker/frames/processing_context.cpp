/*
 * Builds once the costly helpers that the images of one frame size share, handing each the same
 * parameters and, where needed, the same queue and factories. Pooled point clouds and disparity
 * images are made through callbacks.
 */
#include "tracker/frames/processing_context.hpp"

#include "commandline/parameters.hpp"
#include "image-arrays/queue.hpp"
#include "tracker/features/feature_detector.hpp"
#include "tracker/features/image_pyramid.hpp"
#include "tracker/features/optical_flow.hpp"
#include "tracker/frames/stereo_depth.hpp"
#include "tracker/features/subpixel_refiner.hpp"

namespace tracker {

// The disparity pool's callback captures this and calls stereoDepth, so stereoDepth has to be
// declared, and thereby initialised, before the pool and destroyed after it. The parameters, queue
// and factories are held by reference and must outlive the context.
ProcessingContext::ProcessingContext(int width, int height, accelerated::Queue &processor,
                                     accelerated::Image::Factory &imageFactory,
                                     accelerated::operations::StandardFactory &operationsFactory,
                                     const TrackerParameters &parameters)
    : parameters(parameters),
      processor(processor),
      imageFactory(imageFactory),
      operationsFactory(operationsFactory),
      featureDetector(FeatureDetector::create(width, height, processor, imageFactory,
                                              operationsFactory, parameters)),
      subPixelRefiner(parameters.subPixMaxIter > 0 ? SubPixelRefiner::create(parameters) : nullptr),
      pyramidBuilder(
          PyramidBuilder::create(width, height, imageFactory, operationsFactory, parameters)),
      flow(OpticalFlow::create(processor, imageFactory, operationsFactory, parameters)),
      stereoDepth(StereoDepth::create(width, height, parameters)),
      pointCloudPool(util::POOL_GROW_BY, util::POOL_MAX_SIZE,
                     [] { return std::make_unique<PointCloud>(); }),
      disparityPool(util::POOL_GROW_BY, util::POOL_MAX_SIZE,
                    [this] { return stereoDepth->createDisparityImage(); }) {}

// Defined here because destroying the unique_ptr members needs the complete types, which the
// header only forward-declares.
ProcessingContext::~ProcessingContext() = default;

}  // namespace tracker
