// Lists the command-line options as macro calls, so that one list can yield different code
// wherever it is included. The includer defines QUILVANE_COMMAND_LINE_OPTION first, with seven
// arguments: group, type, name, short name, default value, default as text and help. An empty
// short name means there is none; those given are all different. The default is written twice, as
// in 0.2f and "0.2", and nothing here ties the two together, so change both. Entries fall into the
// groups general, mapViewer and slamVisualization. Code that expands the types needs the two
// odometry enums declared beforehand.
QUILVANE_COMMAND_LINE_OPTION(general, std::string, inputPath, "i", "", "",
    "input video path")
QUILVANE_COMMAND_LINE_OPTION(general, std::string, outputPath, "o", "", "",
    "VIO output JSONL path. See also `-outputJsonExtras`.")
QUILVANE_COMMAND_LINE_OPTION(general, std::string, outputType, "", "", "",
    "extra output for `-outputPath` CSV format. Options: '', 'tail'")
QUILVANE_COMMAND_LINE_OPTION(general, std::string, recordingPath, "r", "", "",
    "recording JSONL path")
QUILVANE_COMMAND_LINE_OPTION(general, std::string, videoRecordingPath, "vr", "", "",
    "recording video path")
QUILVANE_COMMAND_LINE_OPTION(general, std::string, glfwVideoOutput, "", "", "",
    "GLFW window video output path")
QUILVANE_COMMAND_LINE_OPTION(general, std::string, parametersPath, "", "", "",
    "override parameters.txt")
QUILVANE_COMMAND_LINE_OPTION(general, std::string, calibrationPath, "", "", "",
    "override calibration.json")
QUILVANE_COMMAND_LINE_OPTION(general, std::string, pointCloudOutputPath, "pc", "", "",
    "point cloud CSV output path")
QUILVANE_COMMAND_LINE_OPTION(general, std::string, slamMapPosesPath, "", "", "",
    "Final SLAM map poses output CSV path")
QUILVANE_COMMAND_LINE_OPTION(general, bool, displayVideo, "c", true, "true",
    "show video with odometry and/or tracker visualizations")
QUILVANE_COMMAND_LINE_OPTION(general, bool, displayPose, "p", false, "false",
    "show odometry xy position in a window")
QUILVANE_COMMAND_LINE_OPTION(general, double, skipUntilSeconds, "t0", -1.0, "-1.0",
    "Skip this many seconds from the beginning of the input")
QUILVANE_COMMAND_LINE_OPTION(general, int, visuUpdateInterval, "ui", 1, "1",
    "update visualizations every Nth frame")
QUILVANE_COMMAND_LINE_OPTION(general, double, windowResolution, "", 1000.0, "1000",
    "max. dimension of the video window. Use 0 to display in algorithm width")
QUILVANE_COMMAND_LINE_OPTION(general, bool, android, "", false, "false",
    "use Android algorithm parameters")
QUILVANE_COMMAND_LINE_OPTION(general, int, logLevel, "v", 1, "1",
    "log level (-2,-1,...,9)")
QUILVANE_COMMAND_LINE_OPTION(general, int, cvThreads, "", -1, "-1",
    "-1 = default (CPU count), 0 = disabled, 1+ = number of threads")
QUILVANE_COMMAND_LINE_OPTION(general, bool, stepMode, "step", false, "false",
    "start video playback paused")
QUILVANE_COMMAND_LINE_OPTION(general, int, targetFrameWidthUpsample, "width", -1, "-1",
    "algorithm image width (longer side), allowing upsampling. overrides -targetFrameWidth")
QUILVANE_COMMAND_LINE_OPTION(general, int, maxFrames, "frames", -1, "-1",
    "process only this many frames")
QUILVANE_COMMAND_LINE_OPTION(general, bool, gpu, "gpu", false, "false",
    "Enable OpenGL GPU processing")
QUILVANE_COMMAND_LINE_OPTION(general, bool, displayCorrelation, "corr", false, "false",
    "show KF covariance correlation in a window")
QUILVANE_COMMAND_LINE_OPTION(general, bool, displayCovarianceMagnitude, "magn", false, "false",
    "show KF covariance magnitude in a window")
QUILVANE_COMMAND_LINE_OPTION(general, bool, displayTrackStatistics, "", false, "false",
    "Display graphic track statistics")
QUILVANE_COMMAND_LINE_OPTION(general, bool, displayPointCloud, "showPc", false, "false",
    "show point cloud history. requires -p=true")
QUILVANE_COMMAND_LINE_OPTION(general, bool, displayImuSamples, "showImu", false, "false",
    "show IMU sample graph")
QUILVANE_COMMAND_LINE_OPTION(general, bool, displayStereoMatching, "", false, "false",
    "show stereo matching visualization")
QUILVANE_COMMAND_LINE_OPTION(general, bool, displayStereoDisparity, "", false, "false",
    "show stereo disparity (computed using OpenCV). Requires also -useRectification and -useStereo")
QUILVANE_COMMAND_LINE_OPTION(general, bool, displayStereoDepth, "", false, "false",
    "show single-frame stereo depth (computed using OpenCV). Requires also -useRectification and -useStereo")
QUILVANE_COMMAND_LINE_OPTION(general, bool, displayTracks, "", false, "false",
    "show active odometry tracks. requires -c")
QUILVANE_COMMAND_LINE_OPTION(general, bool, displayTracksAll, "", false, "false",
    "show all odometry tracks. requires -c")
QUILVANE_COMMAND_LINE_OPTION(general, odometry::OpticalFlowVisualization, displayOpticalFlow, "flow", odometry::OpticalFlowVisualization::NONE, "NONE",
    "show optical flow. requires -c")
QUILVANE_COMMAND_LINE_OPTION(general, bool, displayImagePyramid, "pyramid", false, "false",
    "show tracker image pyramid")
QUILVANE_COMMAND_LINE_OPTION(general, bool, displayCornerMeasure, "", false, "false",
    "show tracker corner measure for each pixel")
QUILVANE_COMMAND_LINE_OPTION(general, odometry::StereoEpipolarVisualization, displayStereoEpipolarCurves, "", odometry::StereoEpipolarVisualization::NONE, "NONE",
    "show feature location prediction based on epipolar geometry. Requires -useStereo and -c.")
QUILVANE_COMMAND_LINE_OPTION(general, bool, displayPlainVideo, "", false, "false",
    "display video without any debug visualizations")
QUILVANE_COMMAND_LINE_OPTION(general, bool, visualUpdateViewer, "vu", false, "false",
    "show 3D visualization of visual updates")
QUILVANE_COMMAND_LINE_OPTION(general, bool, arViewer, "ar", false, "false",
    "show an AR visualization in a GLFW window")
QUILVANE_COMMAND_LINE_OPTION(general, bool, timer, "", false, "false",
    "time algorithm functions")
QUILVANE_COMMAND_LINE_OPTION(general, bool, skipOpenGlCleanup, "", false, "false",
    "skip cleanup of image-arrays OpenGL things to check nothing breaks")
QUILVANE_COMMAND_LINE_OPTION(general, bool, autoMono, "", true, "true",
    "automatically fall back to mono on useStereo if only one video exists (breaks with depth videos)")
QUILVANE_COMMAND_LINE_OPTION(mapViewer, bool, viewerPaused, "", false, "false",
    "")
QUILVANE_COMMAND_LINE_OPTION(mapViewer, bool, followCamera, "", true, "true",
    "")
QUILVANE_COMMAND_LINE_OPTION(mapViewer, bool, showGrid, "", true, "true",
    "")
QUILVANE_COMMAND_LINE_OPTION(mapViewer, bool, showKeyframes, "", true, "true",
    "")
QUILVANE_COMMAND_LINE_OPTION(mapViewer, bool, showGraph, "", true, "true",
    "")
QUILVANE_COMMAND_LINE_OPTION(mapViewer, bool, showOdometryPoses, "", false, "false",
    "")
QUILVANE_COMMAND_LINE_OPTION(mapViewer, bool, showMps, "", true, "true",
    "")
QUILVANE_COMMAND_LINE_OPTION(mapViewer, bool, showStereoPc, "", true, "true",
    "")
QUILVANE_COMMAND_LINE_OPTION(mapViewer, bool, showLocalMap, "", false, "false",
    "")
QUILVANE_COMMAND_LINE_OPTION(mapViewer, bool, showLoops, "", true, "true",
    "")
QUILVANE_COMMAND_LINE_OPTION(mapViewer, bool, showLoopCandidates, "", false, "false",
    "")
QUILVANE_COMMAND_LINE_OPTION(mapViewer, bool, normalColors, "", false, "false",
    "")
QUILVANE_COMMAND_LINE_OPTION(mapViewer, bool, naturalColors, "", false, "false",
    "")
QUILVANE_COMMAND_LINE_OPTION(mapViewer, float, frameSize, "", 0.2f, "0.2",
    "")
QUILVANE_COMMAND_LINE_OPTION(mapViewer, float, mpSize, "", 1.2f, "1.2",
    "")
QUILVANE_COMMAND_LINE_OPTION(mapViewer, int, theme, "", 0, "0",
    "")
QUILVANE_COMMAND_LINE_OPTION(slamVisualization, bool, displayViewer, "s", false, "false",
    "Show Pangolin window for 3D visualizations. Requires -useSlam=true.")
QUILVANE_COMMAND_LINE_OPTION(slamVisualization, bool, displayKeyframe, "kf", false, "false",
    "Show SLAM keyframe visualization. Requires -useSlam=true.")
QUILVANE_COMMAND_LINE_OPTION(slamVisualization, bool, visualizeOrbMatching, "orb", false, "false",
    "Show a separate visualization window with ORB matching between the latest keyframes")
QUILVANE_COMMAND_LINE_OPTION(slamVisualization, bool, visualizeLoopOrbMatching, "", false, "false",
    "Select visualizing ORB matching between the latest keyframes and ORB matches for loop closures. Requires slam.visualizeOrbMatching = true")
QUILVANE_COMMAND_LINE_OPTION(slamVisualization, bool, visualizeMapPointSearch, "", false, "false",
    "Visualize map point search via projection for new keyframes.")
QUILVANE_COMMAND_LINE_OPTION(slamVisualization, bool, visualizeOrbPyramid, "", false, "false",
    "Visualize ORB image pyramid on keyframe.")
QUILVANE_COMMAND_LINE_OPTION(slamVisualization, bool, visualizeOrbs, "", false, "false",
    "Visualize raw ORB data on the keyframe")
// clang-format on
