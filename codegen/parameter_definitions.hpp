// The stored algorithm settings, each defined once: block, type, key, unit, meaning, default.
//
// This is an X-macro list without include guard. An includer defines
//   QUILVANE_PARAMETER(block, type, key, unit, meaning, ...)
// (the default comes last and may contain commas) and includes this file to
// produce the blocks' fields, Parameters::readFrom, the tests of both and the
// configuration reference docs/configuration.md. The unit is empty for plain numbers,
// switches and texts; the meaning is the one line the reference shows.
//
// Settings whose size the engine allocates carry bounds, on the line after the setting:
//   QUILVANE_PARAMETER_RANGE(block, key, lowest, highest)
// An engine refuses a value outside [lowest, highest] when it is built and when the setting
// changes at run time; the reference shows the bounds. An includer that wants them defines
// that macro too; it is empty otherwise.
// The order is the reading order: the odometry block, then the tracker block,
// then the slam block, each in declared order. Float defaults carry the suffix f
// so that each is the single-precision value nearest to its decimal.
//
// To add a setting, add one entry here and regenerate the reference (see docs/README.md).

#ifndef QUILVANE_PARAMETER_RANGE
#define QUILVANE_PARAMETER_RANGE(block, key, lowest, highest)
#endif

// clang-format off
QUILVANE_PARAMETER(odometry, bool, visualUpdateEnabled, "",
    "correct the filter with the tracked features of each frame; off leaves it on the IMU alone",
    true)
QUILVANE_PARAMETER(odometry, int, visualUpdateForEveryNFrame, "frames",
    "a visual update on every Nth frame only; also divides the tracking-status windows",
    1)
QUILVANE_PARAMETER(odometry, int, maxVisualUpdates, "tracks",
    "the visual update of a frame stops after this many triangulated tracks (0 or less: no limit)",
    10)
QUILVANE_PARAMETER(odometry, int, maxSuccessfulVisualUpdates, "tracks",
    "the visual update of a frame stops after this many accepted tracks (0 or less: no limit)",
    5)
QUILVANE_PARAMETER(odometry, bool, batchVisualUpdate, "",
    "apply the accepted tracks of a frame in batches instead of one by one (a stereo filter "
    "batches them until it has learnt its velocity)",
    false)
QUILVANE_PARAMETER(odometry, double, batchVisualUpdateMaxSizeMultiplier, "",
    "largest batch, in rows, as a multiple of the filter's state size",
    1.0)
QUILVANE_PARAMETER(odometry, int, trackMinFrames, "frames",
    "a track takes part in the visual update once it spans this many trail frames",
    4)
QUILVANE_PARAMETER(odometry, double, trackRmseThreshold, "px",
    "a track whose RMS reprojection residual exceeds this is rejected (negative: no such test)",
    -1.0)
QUILVANE_PARAMETER(odometry, double, trackChiTestOutlierR, "px",
    "noise assumed by the chi-square outlier test of a track (negative: no test)",
    2.5)
QUILVANE_PARAMETER(odometry, double, trackOutlierThresholdGrowthFactor, "",
    "each rejected track of a frame widens both outlier thresholds by this factor",
    1.1)
QUILVANE_PARAMETER(odometry, TrackScoring, scoreVisualUpdateTracks, "",
    "NONE: tracks are tried in random order; LENGTH: the tracks shorter than the median are "
    "skipped; STATS is not supported and is refused",
    TrackScoring::LENGTH)
QUILVANE_PARAMETER(odometry, bool, useLinearTriangulation, "",
    "triangulate tracks by the linear method instead of Gauss-Newton",
    false)
QUILVANE_PARAMETER(odometry, bool, useIndependentStereoTriangulation, "",
    "triangulate stereo tracks camera by camera",
    false)
QUILVANE_PARAMETER(odometry, double, triangulationConvergenceThreshold, "",
    "Gauss-Newton triangulation stops when its cost changes by less than this share",
    0.01)
QUILVANE_PARAMETER(odometry, double, triangulationConvergenceR, "",
    "residual scale of the triangulation cost",
    11.0)
QUILVANE_PARAMETER(odometry, double, triangulationRcondThreshold, "",
    "a triangulation whose normal equations have a smaller reciprocal condition number fails",
    1e-08)
QUILVANE_PARAMETER(odometry, unsigned, triangulationGaussNewtonIterations, "iterations",
    "Gauss-Newton iterations of a track's triangulation",
    10)
QUILVANE_PARAMETER(odometry, double, triangulationMinDist, "m",
    "tracks triangulated nearer than this are not used",
    0.0)
QUILVANE_PARAMETER(odometry, double, triangulationMaxDist, "m",
    "tracks triangulated farther than this are not used",
    1e+300)
QUILVANE_PARAMETER(odometry, TrackSampling, trackSampling, "",
    "which frames of a track enter its visual update: GAP, ALL or RANDOM",
    TrackSampling::GAP)
QUILVANE_PARAMETER(odometry, double, randomTrackSamplingRatio, "",
    "share of a track's frames kept by RANDOM track sampling",
    0.75)
QUILVANE_PARAMETER(odometry, bool, fullPointCloud, "",
    "report the triangulated points of all tracks, not only of those used in the update",
    false)
QUILVANE_PARAMETER(odometry, unsigned, sampleSyncLag, "samples",
    "gyroscope samples held back to put late inputs in order; processing trails the newest "
    "gyroscope sample by at least this many ([running.md](running.md#how-inputs-become-outputs))",
    15)
QUILVANE_PARAMETER(odometry, unsigned, sampleSyncFrameBufferSize, "frames",
    "most frames waiting for their IMU samples: a frame that arrives while this many wait first "
    "halves them, keeping the earliest and every second one after it, with a warning (before the "
    "session starts, the oldest goes instead while it is older than every IMU sample)",
    10)
// Each waiting frame holds its images, which come from pools of 100.
QUILVANE_PARAMETER_RANGE(odometry, sampleSyncFrameBufferSize, 0, 30)
QUILVANE_PARAMETER(odometry, bool, sampleSyncSmartFrameRateLimiter, "",
    "drop frames when processing cannot keep up with the input frame rate",
    false)
QUILVANE_PARAMETER(odometry, int, cameraTrailLength, "poses",
    "past poses kept in the filter state; a track is used over at most this many frames",
    20)
// Each trail pose adds 7 rows and columns to the filter's covariance.
QUILVANE_PARAMETER_RANGE(odometry, cameraTrailLength, 0, 200)
QUILVANE_PARAMETER(odometry, int, cameraTrailHanoiLength, "poses",
    "trail poses thinned by the logarithmic (Hanoi) removal scheme",
    3)
QUILVANE_PARAMETER(odometry, int, cameraTrailStridedLength, "poses",
    "trail poses thinned by the strided removal scheme (0: none)",
    0)
QUILVANE_PARAMETER(odometry, int, cameraTrailStridedStride, "frames",
    "stride of the strided part of the pose trail",
    2)
QUILVANE_PARAMETER(odometry, bool, cameraTrailFixedScheme, "",
    "always follow the removal scheme, also when a trail pose has no observations",
    false)
QUILVANE_PARAMETER(odometry, int, hybridMapSize, "points",
    "landmark slots in the filter state for long-lived points (0: none)",
    0)
// Each landmark slot adds 3 rows and columns to the filter's covariance.
QUILVANE_PARAMETER_RANGE(odometry, hybridMapSize, 0, 500)
QUILVANE_PARAMETER(odometry, double, noiseScale, "",
    "the filter multiplies every noise setting by this (variances by its square); the estimates do "
    "not depend on it, the reported covariance does",
    100.0)
QUILVANE_PARAMETER(odometry, bool, useDecayingZeroVelocityUpdate, "",
    "at the start, updates that pull the velocity towards zero, weaker every second",
    false)
QUILVANE_PARAMETER(odometry, bool, blacklistTracks, "",
    "a track rejected by the visual update is dropped by the tracker",
    true)
QUILVANE_PARAMETER(odometry, double, visualR, "px",
    "feature measurement noise of the visual update (standard deviation)",
    0.05)
QUILVANE_PARAMETER(odometry, double, augmentR, "",
    "noise (variance) that ties a new trail pose to the current pose",
    1e-09)
QUILVANE_PARAMETER(odometry, bool, usePseudoVelocity, "",
    "pull the horizontal speed towards pseudoVelocityTarget while it exceeds pseudoVelocityLimit",
    false)
QUILVANE_PARAMETER(odometry, double, pseudoVelocityLimit, "m/s",
    "horizontal speed above which the pseudo-velocity update applies",
    1.4)
QUILVANE_PARAMETER(odometry, double, pseudoVelocityTarget, "m/s",
    "target speed of the pseudo-velocity update",
    0.0)
QUILVANE_PARAMETER(odometry, double, pseudoVelocityR, "(m/s)^2",
    "noise (variance) of the pseudo-velocity update",
    0.0001)
QUILVANE_PARAMETER(odometry, double, zuptR, "",
    "read and kept; not used by this build",
    1e-06)
QUILVANE_PARAMETER(odometry, double, initZuptR, "(m/s)^2",
    "noise (variance) of the decaying zero-velocity update at the start",
    0.0001)
QUILVANE_PARAMETER(odometry, bool, useVisualStationarity, "",
    "zero-velocity updates while the image stands still",
    true)
QUILVANE_PARAMETER(odometry, int, visualStationarityFrameCountThreshold, "frames",
    "still frames needed before the visual zero-velocity updates start",
    3)
QUILVANE_PARAMETER(odometry, double, visualZuptR, "(m/s)^2 s",
    "visual zero-velocity update: its variance is this divided by the frame interval",
    1e-07)
QUILVANE_PARAMETER(odometry, double, visualRotationZuptR, "(rad/s)^2 s",
    "visual zero-rotation update: its variance is this divided by the frame interval (0: no "
    "rotation update)",
    1e-06)
QUILVANE_PARAMETER(odometry, double, imuStationaryZuptR, "(m/s)^2",
    "noise (variance) of the zero-velocity update while the IMU is still",
    1e-07)
QUILVANE_PARAMETER(odometry, double, imuStationaryRotationZuptR, "(rad/s)^2",
    "noise (variance) of the zero-rotation update while the IMU is still (0: none)",
    1e-06)
QUILVANE_PARAMETER(odometry, bool, imuStationaryReleaseUpdate, "",
    "when the IMU starts moving, update with the mean readings of the still period",
    true)
QUILVANE_PARAMETER(odometry, bool, imuStationaryBiasOnlyPropagation, "",
    "while the IMU is still, propagate only the biases and skip the visual update",
    true)
QUILVANE_PARAMETER(odometry, bool, imuStationaryEnabled, "",
    "detect a still IMU from the accelerometer and apply the still-IMU updates. An accelerometer "
    "reads the same at constant velocity as at rest: leave it off on rigs that move smoothly "
    "(vehicles, wheeled robots, smooth hand-held or walking motion), which it holds still in "
    "spells that stop the filter's motion and its visual updates; a warning says so "
    "([running.md](running.md#warnings))",
    false)
QUILVANE_PARAMETER(odometry, double, imuStationaryThresholdStatistic, "",
    "still-IMU detector: threshold on each axis' test statistic",
    -3.8)
QUILVANE_PARAMETER(odometry, double, imuStationaryThresholdStdev, "m/s^2",
    "still-IMU detector: threshold on each axis' standard deviation",
    0.05)
QUILVANE_PARAMETER(odometry, double, imuStationaryBufferSize, "samples",
    "still-IMU detector: window length",
    50.0)
// Samples kept per axis.
QUILVANE_PARAMETER_RANGE(odometry, imuStationaryBufferSize, 0, 100000)
QUILVANE_PARAMETER(odometry, double, gravity, "m/s^2",
    "magnitude of gravity; the world's z axis points up, against it",
    9.819)
QUILVANE_PARAMETER(odometry, double, noiseInitialPos, "m",
    "initial position uncertainty (standard deviation)",
    1e-05)
QUILVANE_PARAMETER(odometry, double, noiseInitialOri, "",
    "initial uncertainty (standard deviation) of the orientation quaternion's entries w, x and y; "
    "the fourth, z, which carries the heading, starts certain, or with useGnss uncertain by this "
    "too",
    0.0316227766)
QUILVANE_PARAMETER(odometry, double, noiseInitialVel, "m/s",
    "initial velocity uncertainty (standard deviation); the velocity starts at zero, as for a rig at "
    "rest ([running.md](running.md#initialisation))",
    0.1)
QUILVANE_PARAMETER(odometry, double, noiseInitialPosTrail, "m",
    "position uncertainty of a new trail pose",
    100.0)
QUILVANE_PARAMETER(odometry, double, noiseInitialOriTrail, "",
    "orientation uncertainty of a new trail pose",
    3.16227766)
QUILVANE_PARAMETER(odometry, double, noiseInitialBGA, "rad/s",
    "initial gyroscope bias uncertainty (standard deviation)",
    0.001)
QUILVANE_PARAMETER(odometry, double, noiseInitialBAA, "m/s^2",
    "initial accelerometer bias uncertainty (standard deviation)",
    1e-06)
QUILVANE_PARAMETER(odometry, double, noiseInitialBAT, "",
    "initial uncertainty of the accelerometer scale factors (standard deviation)",
    1e-05)
QUILVANE_PARAMETER(odometry, double, noiseInitialSFT, "s",
    "initial uncertainty of the IMU-to-camera time shift (standard deviation); a larger one lets "
    "the estimate stray on data without an offset "
    "([frames-and-units.md](frames-and-units.md#camera-imu-time-offset))",
    1e-05)
QUILVANE_PARAMETER(odometry, double, noiseProcessAcc, "m/s^2",
    "accelerometer noise of one sample (standard deviation): from a datasheet, noise density * "
    "sqrt(IMU rate) / noiseScale",
    0.003)
QUILVANE_PARAMETER(odometry, double, noiseProcessGyro, "rad/s",
    "gyroscope noise of one sample (standard deviation): from a datasheet, noise density * "
    "sqrt(IMU rate) / noiseScale",
    0.00017)
QUILVANE_PARAMETER(odometry, double, noiseProcessBAA, "m/s^2/sqrt(s)",
    "accelerometer bias random walk (0: the bias is constant)",
    0.0001)
QUILVANE_PARAMETER(odometry, double, noiseProcessBGA, "rad/s/sqrt(s)",
    "gyroscope bias random walk (0: the bias is constant)",
    0.0)
QUILVANE_PARAMETER(odometry, double, noiseProcessBAARev, "1/s",
    "rate at which the accelerometer bias reverts to zero",
    0.1)
QUILVANE_PARAMETER(odometry, double, noiseProcessBGARev, "1/s",
    "rate at which the gyroscope bias reverts to zero",
    0.1)
QUILVANE_PARAMETER(odometry, bool, estimateImuCameraTimeShift, "",
    "estimate the time shift between the IMU and camera clocks on top of "
    "imuToCameraShiftSeconds; it takes up little of an offset "
    "([frames-and-units.md](frames-and-units.md#camera-imu-time-offset)); warns when it grows "
    "large",
    true)
QUILVANE_PARAMETER(odometry, double, jumpFilterAlpha, "",
    "output jump filter: largest step towards the filter's position, as a share of the distance "
    "moved (0 or less: off)",
    -1.0)
QUILVANE_PARAMETER(odometry, double, jumpFilterMaxDeviation, "m",
    "output jump filter: a gap larger than this is passed through at once",
    0.5)
QUILVANE_PARAMETER(odometry, double, jumpFilterMinVelocity, "m/s",
    "read and kept; not used by this build",
    0.1)
QUILVANE_PARAMETER(odometry, int, rngSeed, "",
    "seed of the back end's random generator (order of the tracks, random track sampling)",
    0)
QUILVANE_PARAMETER(odometry, unsigned, processingQueueSize, "jobs",
    "0: inputs are processed inside addGyro on the caller's thread; above 0: on a worker thread, "
    "with at most this many jobs waiting",
    0)
// The engine allocates a slot per waiting job when it is built. Each gyroscope sample makes one
// job: 10000 hold 10 s of a 1 kHz IMU.
QUILVANE_PARAMETER_RANGE(odometry, processingQueueSize, 0, 10000)
QUILVANE_PARAMETER(odometry, std::vector<double>, imuToCameraMatrix, "",
    "IMU-to-camera transform of camera 0, column by column: 16 values (4x4), 9 (rotation) or 3 "
    "(diagonal), any other count the identity (see above); the calibration's \"imuToCamera\" sets it",
    {1, 0, 0, 0, -1, 0, 0, 0, -1})
QUILVANE_PARAMETER(odometry, std::vector<double>, secondImuToCameraMatrix, "",
    "the same for camera 1; none or one value: camera 0's transform; below 16 values "
    "stereoCameraTranslation is added to its translation (see above)",
    {0})
QUILVANE_PARAMETER(odometry, std::vector<double>, stereoCameraTranslation, "m",
    "added to the translation column of camera 1's transform unless that has 16 values: minus "
    "camera 1's position in camera 0's coordinates (see above)",
    {0.0075, 0.013, -0.0003})
QUILVANE_PARAMETER(odometry, double, imuToCameraShiftSeconds, "s",
    "camera clock minus IMU clock: subtracted from every frame time",
    0.0)
QUILVANE_PARAMETER(odometry, double, secondImuToCameraShiftSeconds, "s",
    "the same for camera 1 (the engine uses the mean of both)",
    0.0)
QUILVANE_PARAMETER(odometry, bool, resetUntilInitSucceeds, "",
    "restart the odometry while it stays in INIT longer than resetAfterTrackingFailsToInitialize",
    false)
QUILVANE_PARAMETER(odometry, bool, resetOnFailedTracking, "",
    "restart the odometry from the last tracked position when tracking is lost, and when its "
    "estimate runs away in INIT",
    true)
QUILVANE_PARAMETER(odometry, double, resetAfterTrackingFailsToInitialize, "s",
    "while the odometry does not reach TRACKING, time from one restart (or the start) to the next",
    3.0)
QUILVANE_PARAMETER(odometry, float, trackingStatusFailWindowSeconds, "s",
    "tracking status: length of the window that detects degraded and lost tracking",
    2.0f)
// The tracking-status windows keep one value per frame: seconds times targetFps.
QUILVANE_PARAMETER_RANGE(odometry, trackingStatusFailWindowSeconds, 0, 600)
QUILVANE_PARAMETER(odometry, float, trackingStatusRecoverWindowSeconds, "s",
    "tracking status: length of the window that detects the start and recovery of tracking",
    0.3f)
QUILVANE_PARAMETER_RANGE(odometry, trackingStatusRecoverWindowSeconds, 0, 600)
QUILVANE_PARAMETER(odometry, float, trackingStatusFailedThreshold, "",
    "tracking status: LOST_TRACKING when the share of good frames in the fail window drops below "
    "this",
    0.05f)
QUILVANE_PARAMETER(odometry, float, trackingStatusDegradedThreshold, "",
    "tracking status: degraded (still reported TRACKING) below this share of good frames",
    0.8f)
QUILVANE_PARAMETER(odometry, float, trackingStatusRecoverThreshold, "",
    "tracking status: share of good frames in the recover window that brings back TRACKING",
    0.5f)
QUILVANE_PARAMETER(odometry, float, trackingStatusInitThreshold, "",
    "tracking status: share of good frames in the recover window that leaves INIT for TRACKING",
    0.9f)
QUILVANE_PARAMETER(odometry, float, trackingStatusInitMinSeconds, "s",
    "tracking status: TRACKING comes no earlier than this after the first visual update",
    0.0f)
QUILVANE_PARAMETER(odometry, float, trackingStatusMinInitWindowFraction, "",
    "tracking status: how full the recover window must be before it counts",
    1.0f)
QUILVANE_PARAMETER(odometry, float, trackingStatusMinUpdateSuccessFraction, "",
    "tracking status: a frame is good with at least this share of maxSuccessfulVisualUpdates "
    "accepted tracks",
    0.75f)
QUILVANE_PARAMETER(odometry, float, trackingStatusMaxFailureRate, "",
    "tracking status: and with fewer rejected tracks than this share of the tried ones",
    0.5f)
QUILVANE_PARAMETER(odometry, bool, outputBeforeInit, "",
    "also output while the status is INIT (by default outputs start with TRACKING)",
    false)
QUILVANE_PARAMETER(odometry, bool, outputAfterLost, "",
    "output every LOST_TRACKING frame, not only the first one; with resetOnFailedTracking (the "
    "default) the odometry restarts at the first loss and its later outputs reach the callback "
    "only with outputBeforeInit, so that this setting changes nothing",
    false)
QUILVANE_PARAMETER(odometry, bool, useGnss, "",
    "fuse GNSS fixes (addGnss) into the odometry",
    false)
QUILVANE_PARAMETER(odometry, double, maxGnssUncertainty, "m",
    "GNSS fixes with a larger horizontal uncertainty are not used (0 or less: all are used)",
    6.0)
QUILVANE_PARAMETER(odometry, double, gnssUncertaintyFactor, "",
    "factor on a GNSS fix's uncertainty in its update",
    1.0)
QUILVANE_PARAMETER(odometry, double, gnssFusionInitDistanceMeters, "m",
    "the GNSS heading alignment waits for a fix farther than this (in a straight line) from the "
    "first used fix",
    30.0)
QUILVANE_PARAMETER(odometry, int, rot, "",
    "layout of the stereo debug picture: 0 first camera left, 1 below, 2 right, 3 on top",
    0)
QUILVANE_PARAMETER(odometry, bool, allowSkippedFrames, "",
    "read and kept; not used by this build",
    false)
QUILVANE_PARAMETER(odometry, bool, outputCameraPose, "",
    "output the pose of camera 0 instead of the IMU (its transform replaces \"imuToOutput\")",
    false)
QUILVANE_PARAMETER(odometry, bool, outputJsonExtras, "",
    "add covariances, biases, travelled distance and flags to the output JSON",
    false)
QUILVANE_PARAMETER(odometry, bool, outputJsonPoseTrail, "",
    "add the pose trail to the output JSON extras",
    false)
QUILVANE_PARAMETER(odometry, double, targetOutputDelaySeconds, "s",
    "read and kept; not used by this build",
    0.0)
QUILVANE_PARAMETER(odometry, bool, printVisualUpdateStats, "",
    "when the engine is destroyed, print to standard error the session's total of each "
    "visual-update outcome (passed, too short, rejected by a test), one line per category "
    "([running.md](running.md#the-engine-never-leaves-init))",
    false)
QUILVANE_PARAMETER(tracker, double, visualStationarityMovementThreshold, "px",
    "the image is still while no tracked point moved farther than this from where it stood",
    3.0)
QUILVANE_PARAMETER(tracker, double, visualStationarityScoreThreshold, "",
    "and the two-point RANSAC inlier share exceeds this",
    0.95)
QUILVANE_PARAMETER(tracker, bool, predictOpticalFlow, "",
    "predict where features move with the IMU before the optical flow",
    true)
QUILVANE_PARAMETER(tracker, bool, independentStereoOpticalFlow, "",
    "track the second camera's features by optical flow of its own instead of stereo matching",
    false)
QUILVANE_PARAMETER(tracker, double, predictOpticalFlowMinTriangulationDistance, "m",
    "distance assumed for features without a depth when predicting their motion",
    3.0)
QUILVANE_PARAMETER(tracker, float, maxStereoEpipolarDistance, "px at 720",
    "largest distance of a stereo match from its epipolar curve",
    10.0f)
QUILVANE_PARAMETER(tracker, double, targetFps, "Hz",
    "frame rate for which the tracking-status windows are counted in frames: set it to your frame "
    "rate (one at which a window would hold no frame, 0 included, is refused)",
    30.0)
// Frames per second of the tracking-status windows.
QUILVANE_PARAMETER_RANGE(tracker, targetFps, 0, 1000)
QUILVANE_PARAMETER(tracker, double, focalLength, "px",
    "focal length (x and y) of camera 0 when focalLengthX is not given (negative: not given)",
    -1.0)
QUILVANE_PARAMETER(tracker, double, focalLengthX, "px",
    "camera 0 focal length along x; the calibration sets it",
    -1.0)
QUILVANE_PARAMETER(tracker, double, focalLengthY, "px",
    "camera 0 focal length along y; the calibration sets it",
    -1.0)
QUILVANE_PARAMETER(tracker, double, principalPointX, "px",
    "camera 0 principal point x; the calibration sets it",
    -1.0)
QUILVANE_PARAMETER(tracker, double, principalPointY, "px",
    "camera 0 principal point y; the calibration sets it",
    -1.0)
QUILVANE_PARAMETER(tracker, double, secondFocalLength, "px",
    "focal length (x and y) of camera 1 when secondFocalLengthX is not given (negative: camera 0's "
    "focal lengths and distortion coefficients, with useStereo)",
    -1.0)
QUILVANE_PARAMETER(tracker, double, secondFocalLengthX, "px",
    "camera 1 focal length along x; the calibration sets it",
    -1.0)
QUILVANE_PARAMETER(tracker, double, secondFocalLengthY, "px",
    "camera 1 focal length along y; the calibration sets it",
    -1.0)
QUILVANE_PARAMETER(tracker, double, secondPrincipalPointX, "px",
    "camera 1 principal point x; the calibration sets it",
    -1.0)
QUILVANE_PARAMETER(tracker, double, secondPrincipalPointY, "px",
    "camera 1 principal point y; the calibration sets it",
    -1.0)
QUILVANE_PARAMETER(tracker, bool, fisheyeCamera, "",
    "the cameras follow the Kannala-Brandt model; the calibration sets it for \"kannala-brandt4\"",
    false)
QUILVANE_PARAMETER(tracker, float, validCameraFov, "deg",
    "field of view within which a Kannala-Brandt camera's pixels are used",
    140.0f)
QUILVANE_PARAMETER(tracker, std::vector<double>, distortionCoeffs, "",
    "distortion coefficients of camera 0; the calibration sets them",
    {0})
QUILVANE_PARAMETER(tracker, std::vector<double>, secondDistortionCoeffs, "",
    "distortion coefficients of camera 1; the calibration sets them",
    {0})
QUILVANE_PARAMETER(tracker, int, maxTracks, "features",
    "largest number of features tracked per camera",
    200)
// The tracker reserves room for this many features.
QUILVANE_PARAMETER_RANGE(tracker, maxTracks, 0, 100000)
QUILVANE_PARAMETER(tracker, int, maxTrackLength, "frames",
    "set by the engine to cameraTrailLength + 1 (a value given here is replaced)",
    21)
QUILVANE_PARAMETER(tracker, bool, useHybridRansac, "",
    "reject mono outliers by the two-point and five-point RANSAC",
    true)
QUILVANE_PARAMETER(tracker, int, ransacMaxIters, "iterations",
    "iterations of the five-point RANSAC",
    75)
QUILVANE_PARAMETER(tracker, double, ransac2InliersToSkipRansac5, "",
    "the five-point RANSAC is skipped when the two-point one keeps more than this share",
    0.9)
QUILVANE_PARAMETER(tracker, double, ransac2InliersOverRansac5Needed, "",
    "the two-point result wins when its inliers exceed this share of the five-point ones",
    0.9)
QUILVANE_PARAMETER(tracker, double, ransac2Threshold, "px at 720",
    "inlier threshold of the two-point rotation RANSAC",
    4.0)
QUILVANE_PARAMETER(tracker, double, ransac5Threshold, "px",
    "inlier threshold of the five-point RANSAC",
    2.0)
QUILVANE_PARAMETER(tracker, double, ransac5Prob, "",
    "confidence of the five-point RANSAC",
    0.999)
QUILVANE_PARAMETER(tracker, double, ransacMinInlierFraction, "",
    "a RANSAC result keeping a smaller share of the features is refused",
    0.3)
QUILVANE_PARAMETER(tracker, bool, useTheiaRansac5, "",
    "use the project's own five-point RANSAC instead of OpenCV's",
    false)
QUILVANE_PARAMETER(tracker, double, theiaRansac5ErrorThresh, "",
    "own five-point RANSAC: inlier threshold in normalised image units",
    5e-05)
QUILVANE_PARAMETER(tracker, double, theiaRansac5FailureProbability, "",
    "own five-point RANSAC: failure probability that ends it",
    0.0001)
QUILVANE_PARAMETER(tracker, int, theiaRansac5MaxIterations, "iterations",
    "own five-point RANSAC: most iterations",
    500)
QUILVANE_PARAMETER(tracker, int, theiaRansac5MinIterations, "iterations",
    "own five-point RANSAC: fewest iterations",
    50)
QUILVANE_PARAMETER(tracker, bool, theiaRansac5UseMle, "",
    "own five-point RANSAC: score by likelihood instead of inlier count",
    true)
QUILVANE_PARAMETER(tracker, bool, useRansac3, "",
    "reject stereo outliers by the three-point absolute-pose RANSAC",
    true)
QUILVANE_PARAMETER(tracker, double, ransac3ErrorThresh, "",
    "three-point RANSAC: inlier threshold in normalised image units",
    0.0001)
QUILVANE_PARAMETER(tracker, double, ransac3FailureProbability, "",
    "three-point RANSAC: failure probability that ends it",
    0.0001)
QUILVANE_PARAMETER(tracker, int, ransac3MaxIterations, "iterations",
    "three-point RANSAC: most iterations",
    500)
QUILVANE_PARAMETER(tracker, int, ransac3MinIterations, "iterations",
    "three-point RANSAC: fewest iterations",
    50)
QUILVANE_PARAMETER(tracker, bool, ransac3UseMle, "",
    "three-point RANSAC: score by likelihood instead of inlier count",
    true)
QUILVANE_PARAMETER(tracker, bool, useStereoUpright2p, "",
    "stereo outliers by the two-point RANSAC that takes the tilt from the filter (when useRansac3 "
    "is off)",
    false)
QUILVANE_PARAMETER(tracker, double, ransacStereoUpright2pErrorThresh, "",
    "upright two-point RANSAC: inlier threshold in normalised image units",
    0.0001)
QUILVANE_PARAMETER(tracker, double, ransacStereoUpright2pFailureProbability, "",
    "upright two-point RANSAC: failure probability that ends it",
    0.0001)
QUILVANE_PARAMETER(tracker, int, ransacStereoUpright2pMaxIterations, "iterations",
    "upright two-point RANSAC: most iterations",
    500)
QUILVANE_PARAMETER(tracker, int, ransacStereoUpright2pMinIterations, "iterations",
    "upright two-point RANSAC: fewest iterations",
    50)
QUILVANE_PARAMETER(tracker, bool, ransacStereoUpright2pUseMle, "",
    "upright two-point RANSAC: score by likelihood instead of inlier count",
    true)
QUILVANE_PARAMETER(tracker, int, ransacRngSeed, "",
    "seed of the RANSAC stages' random generator",
    4649)
QUILVANE_PARAMETER(tracker, double, relativeMaskRadius, "",
    "least distance between new features as a share of the shorter image side",
    0.0667)
QUILVANE_PARAMETER(tracker, std::string, featureDetector, "",
    "corner detector: \"GPU-GFTT\" (minimum-eigenvalue corners by the image operations, on the "
    "CPU in this build), \"FAST\" or \"GFTT\" (OpenCV's)",
    "GPU-GFTT")
QUILVANE_PARAMETER(tracker, int, fastThreshold, "",
    "FAST detector: intensity threshold",
    10)
QUILVANE_PARAMETER(tracker, double, gfttQualityLevel, "",
    "GFTT detector: quality level relative to the best corner",
    0.01)
QUILVANE_PARAMETER(tracker, double, gfttMinDistance, "px",
    "GPU-GFTT detector (the default): the side of the square cells that give at most one corner "
    "each, in pixels of the frame: 32 when above 31, 16 when above 15, else 8 (the spacing of "
    "its corners is relativeMaskRadius's); GFTT detector: least distance between corners, in px "
    "at 720",
    50.0)
QUILVANE_PARAMETER(tracker, int, gfttBlockSize, "px",
    "GFTT detectors: corner window size",
    3)
// The corner response sums products over blocks of this side.
QUILVANE_PARAMETER_RANGE(tracker, gfttBlockSize, 1, 63)
QUILVANE_PARAMETER(tracker, double, gfttK, "",
    "GFTT detector: Harris parameter",
    0.04)
QUILVANE_PARAMETER(tracker, float, gfttMinResponse, "",
    "GPU-GFTT detector: least corner response",
    0.001f)
QUILVANE_PARAMETER(tracker, int, subPixWindowSize, "px",
    "half size of the sub-pixel refinement window of new corners",
    10)
QUILVANE_PARAMETER(tracker, int, subPixMaxIter, "iterations",
    "sub-pixel refinement iterations (0 or less: no refinement)",
    20)
QUILVANE_PARAMETER(tracker, double, subPixEpsilon, "px",
    "sub-pixel refinement stops when a step is below this",
    0.03)
QUILVANE_PARAMETER(tracker, int, pyrLKMaxLevel, "",
    "optical flow: highest image pyramid level",
    3)
// Each pyramid level is allocated, padded by the window.
QUILVANE_PARAMETER_RANGE(tracker, pyrLKMaxLevel, 0, 16)
QUILVANE_PARAMETER(tracker, int, pyrLKWindowSize, "px",
    "optical flow: window size",
    31)
// Optical flow needs a window of three pixels; every pyramid level is padded by it.
QUILVANE_PARAMETER_RANGE(tracker, pyrLKWindowSize, 3, 255)
QUILVANE_PARAMETER(tracker, int, pyrLKMaxIter, "iterations",
    "optical flow: iterations per level",
    20)
QUILVANE_PARAMETER(tracker, double, pyrLKEpsilon, "px",
    "optical flow: stops when a step is below this",
    0.03)
QUILVANE_PARAMETER(tracker, double, pyrLKMinEigThreshold, "",
    "optical flow: a feature with a smaller minimum eigenvalue is lost",
    0.001)
QUILVANE_PARAMETER(tracker, bool, pyrLKUseGpu, "",
    "GPU optical flow; no GPU in this build, so off",
    false)
QUILVANE_PARAMETER(tracker, bool, pyrLKUseGpuPyramid, "",
    "GPU image pyramids; no GPU in this build, so off",
    false)
QUILVANE_PARAMETER(tracker, int, displayMaxTrackLength, "frames",
    "read and kept; not used by this build",
    10)
QUILVANE_PARAMETER(tracker, bool, useStereo, "",
    "camera 1 is the second camera of a stereo pair (made from camera 0 when the calibration has "
    "none: calibration.md); set false for a one-camera rig",
    true)
QUILVANE_PARAMETER(tracker, std::vector<int>, sideCameras, "",
    "indices of further cameras tracked as mono side cameras (0: none); no public frame call "
    "feeds a camera above 1, and a side camera would track camera 0's image: leave it at [0]",
    {0})
QUILVANE_PARAMETER(tracker, float, sideCameraScoreWeight, "",
    "weight of side-camera tracks when tracks are scored",
    0.5f)
QUILVANE_PARAMETER(tracker, double, partOfImageToDetectFeatures, "",
    "central share of the image in which features are kept",
    1.0)
QUILVANE_PARAMETER(tracker, bool, useRectification, "",
    "rectify stereo images before tracking",
    false)
QUILVANE_PARAMETER(tracker, float, rectificationZoom, "",
    "focal-length factor of the rectified cameras",
    1.0f)
QUILVANE_PARAMETER(tracker, bool, computeDenseStereoDepth, "",
    "compute dense stereo depth for the tracked features",
    false)
QUILVANE_PARAMETER(tracker, bool, computeStereoPointCloud, "",
    "also compute a stereo point cloud from the dense depth",
    false)
QUILVANE_PARAMETER(tracker, unsigned, stereoPointCloudStride, "px",
    "pixel stride of the stereo point cloud",
    5)
QUILVANE_PARAMETER(tracker, float, stereoPointCloudMinDepth, "m",
    "points of the stereo point cloud nearer than this are left out",
    1.0f)
QUILVANE_PARAMETER(tracker, odometry::OpticalFlowVisualization, saveOpticalFlow, "",
    "optical-flow data kept for the debug views: NONE, PREDICT, COMPARE or FAILURES",
    odometry::OpticalFlowVisualization::NONE)
QUILVANE_PARAMETER(tracker, odometry::StereoEpipolarVisualization, saveStereoEpipolar, "",
    "epipolar data kept for the debug views: NONE, TRACKED, DETECTED or FAILED",
    odometry::StereoEpipolarVisualization::NONE)
QUILVANE_PARAMETER(tracker, bool, computeTrackStatistics, "",
    "keep track-length statistics for the debug views",
    false)
QUILVANE_PARAMETER(tracker, bool, ffmpeg, "",
    "read and kept; not used by this build",
    false)
QUILVANE_PARAMETER(tracker, std::string, vf, "",
    "read and kept; not used by this build",
    "")
QUILVANE_PARAMETER(tracker, bool, videoReaderThreads, "",
    "read and kept; not used by this build",
    true)
QUILVANE_PARAMETER(tracker, bool, convertVideoToGray, "",
    "read and kept; not used by this build",
    false)
QUILVANE_PARAMETER(tracker, bool, matchStereoIntensities, "",
    "read and kept; not used by this build",
    false)
QUILVANE_PARAMETER(tracker, double, matchSuccessiveIntensities, "",
    "read and kept; not used by this build",
    0.0)
QUILVANE_PARAMETER(tracker, int, targetFrameWidth, "px",
    "read and kept; not used by this build",
    1280)
QUILVANE_PARAMETER(tracker, bool, stereoFlipHack, "",
    "camera 1 is mounted upside down",
    false)
QUILVANE_PARAMETER(slam, bool, useSlam, "",
    "asks for SLAM, which this build does not have: each start of the odometry prints the error "
    "\"Not built with SLAM support\", the outputs' pose trails hold blank poses (at the origin) "
    "and their point clouds are empty",
    false)
QUILVANE_PARAMETER(slam, bool, slamThread, "",
    "SLAM setting, read and kept; this build has no SLAM",
    true)
QUILVANE_PARAMETER(slam, unsigned, keyframeCandidateInterval, "",
    "SLAM setting, read and kept; this build has no SLAM",
    8)
QUILVANE_PARAMETER(slam, int, delayIntervalMultiplier, "",
    "SLAM setting, read and kept; this build has no SLAM",
    1)
QUILVANE_PARAMETER(slam, bool, useOdometryPoseTrailDelta, "",
    "SLAM setting, read and kept; this build has no SLAM",
    false)
QUILVANE_PARAMETER(slam, float, recCellSize, "",
    "SLAM setting, read and kept; this build has no SLAM",
    0.1f)
QUILVANE_PARAMETER(slam, float, recMinDistance, "",
    "SLAM setting, read and kept; this build has no SLAM",
    0.5f)
QUILVANE_PARAMETER(slam, float, recMaxDistance, "",
    "SLAM setting, read and kept; this build has no SLAM",
    8.0f)
QUILVANE_PARAMETER(slam, unsigned, recBuildMeshEvery, "",
    "SLAM setting, read and kept; this build has no SLAM",
    4)
QUILVANE_PARAMETER(slam, float, recUpdateMinDist, "",
    "SLAM setting, read and kept; this build has no SLAM",
    0.05f)
QUILVANE_PARAMETER(slam, bool, recIcp, "",
    "SLAM setting, read and kept; this build has no SLAM",
    true)
QUILVANE_PARAMETER(slam, float, recIcpAlphaMax, "",
    "SLAM setting, read and kept; this build has no SLAM",
    0.3f)
QUILVANE_PARAMETER(slam, float, recIcpAlphaMaxAtDistance, "",
    "SLAM setting, read and kept; this build has no SLAM",
    0.4f)
QUILVANE_PARAMETER(slam, float, recRelTsdfRange, "",
    "SLAM setting, read and kept; this build has no SLAM",
    0.05f)
QUILVANE_PARAMETER(slam, float, recRelSafeCarveRange, "",
    "SLAM setting, read and kept; this build has no SLAM",
    0.2f)
QUILVANE_PARAMETER(slam, float, recRelMinCarve, "",
    "SLAM setting, read and kept; this build has no SLAM",
    0.5f)
QUILVANE_PARAMETER(slam, float, recWeightToCertaintyFactor, "",
    "SLAM setting, read and kept; this build has no SLAM",
    0.004f)
// clang-format on

#undef QUILVANE_PARAMETER_RANGE
