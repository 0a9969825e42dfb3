#include "cloud/cloud.hpp"

namespace tessaline::cloud {

std::shared_ptr<CloudState> build_cloud_state(App& app) {
  return std::make_shared<CloudState>(app.runtime().executor(), app.endpoints().cloud_base_url);
}

}  // namespace tessaline::cloud
